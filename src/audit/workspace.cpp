/*
 * Connects the library services to the audit's workspace: PDF metadata is flattened into one JSON
 * object, saved entries go on to the passage index, and that index reads the custom library
 * through a callback.
 */
#include "audit/workspace.h"

#include "evidence/pdf_metadata.h"

namespace ck::audit {

core::Json detected_metadata_json(const std::filesystem::path& pdf) {
  const evidence::PaperMetadata meta = evidence::read_pdf_metadata(pdf);
  std::string authors;
  for (const std::string& author : meta.authors) {
    if (!authors.empty()) authors += ", ";
    authors += author;
  }
  return core::Json{{"title", meta.title},
                    {"authors", authors},
                    {"year", meta.year},
                    {"doi", meta.doi},
                    {"has_text", meta.has_text}};
}

void connect_workspace(libraries::Services& services, Workspace& workspace) {
  services.read_pdf_metadata = detected_metadata_json;
  // Captures the workspace by reference, so it must outlive every call of this hook.
  services.library_saved = [&workspace](const std::vector<core::Json>& entries) {
    workspace.evidence.index_entries(entries);
  };
  workspace.evidence.read_library_index_with(
      [&library =
           services.custom_library](const std::function<void(const core::Json& index)>& read) {
        // Held for the whole of read_custom_index, not just while the reader is passed in.
        std::lock_guard lock(library._custom_library_lock);
        library.read_custom_index(read);
      });
}

}  // namespace ck::audit
