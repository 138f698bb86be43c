#pragma once
// Helper threads for work that can be split: only cores that nothing else wants at the moment,
// and never more helpers at once, over the whole process (jobs, audits, requests), than there
// are cores besides the caller's. A helper on a busy core would not make the work sooner, only
// dearer.
namespace ck::core {

// Up to `wanted` helpers, as many as are free now, given back when the share ends. A share of
// zero means: do the work on the calling thread.
class HelperShare {
 public:
  explicit HelperShare(int wanted);
  ~HelperShare();
  HelperShare(const HelperShare&) = delete;
  HelperShare& operator=(const HelperShare&) = delete;
  int count() const { return count_; }

 private:
  int count_;
};

// Tests: behave as if the machine had `cores` cores and nothing else ran on them; 0 goes back
// to the machine's own. Only while no share is held.
void set_helper_cores_for_testing(int cores);

}  // namespace ck::core
