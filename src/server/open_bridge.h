#pragma once
// The desktop window's "open in the system's viewer": the page posts {job, point, file?} to
// window.webkit.messageHandlers.corvaneOpen, the window finds the PDF that the evidence route
// would send for them and opens it in the desktop's default application. The page names a job
// and a point, never a path. The outcome reaches it through window.__corvaneOpenResult(
// {"ok": true, "name"} or {"ok": false, "error"}).
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/json_style.h"
#include "server/window_shell.h"

namespace ck::server {

inline constexpr const char* kOpenChannel = "corvaneOpen";

// The PDF a finished job names for the point (and file, by its shown name), or nothing
// (audit::evidence_pdf_path over the run's insights in production; tests inject their own).
using ResolveEvidencePdf = std::function<std::optional<std::filesystem::path>(
    const std::string& job_id, long long point, const std::optional<std::string>& file)>;

// Registers the page's channel on the window; returns at once.
void install_open_bridge(const std::shared_ptr<ShellWindow>& window, ResolveEvidencePdf resolve);

// One message from the page.
void on_open_message(ShellWindow& window, const core::Json& message,
                     const ResolveEvidencePdf& resolve);

}  // namespace ck::server
