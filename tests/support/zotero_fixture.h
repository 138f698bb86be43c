#pragma once
// Zotero data folders built by test code: a zotero.sqlite with Zotero's own table layout for
// the tables this system reads (items, itemTypes, fields, itemData, itemDataValues, creators,
// itemCreators, itemAttachments) and a storage/ folder of small PDFs. Also a temporary home
// folder, since the Zotero library is looked for below HOME.
//
// Users link SQLite through the library under test (ck_libraries links it).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ck::test {

// itemTypeIDs as current Zotero databases number them.
inline constexpr int kZoteroBookType = 7;
inline constexpr int kZoteroJournalArticleType = 22;
inline constexpr int kZoteroAttachmentType = 3;
inline constexpr int kZoteroNoteType = 28;

struct ZoteroCreatorRow {
  std::optional<std::string> first_name;
  std::optional<std::string> last_name;
};

struct ZoteroAttachmentRow {
  std::string key;                  // the attachment item's own key (its storage folder)
  std::optional<std::string> path;  // the `path` column: "storage:x.pdf", absolute, relative
  std::optional<std::string> content_type = std::string("application/pdf");
};

struct ZoteroItemRow {
  std::string key;
  int item_type_id = kZoteroJournalArticleType;
  std::vector<std::pair<std::string, std::string>> fields;  // fieldName, value
  std::vector<ZoteroCreatorRow> creators;                   // in creator order
  std::vector<ZoteroAttachmentRow> attachments;             // child attachment items (type 3)
};

class ZoteroLibraryBuilder {
 public:
  // Creates data_dir and data_dir/storage.
  explicit ZoteroLibraryBuilder(std::filesystem::path data_dir);

  const std::filesystem::path& data_dir() const { return data_dir_; }
  std::filesystem::path storage() const { return data_dir_ / "storage"; }
  std::filesystem::path database() const { return data_dir_ / "zotero.sqlite"; }

  // An item with its fields and creators; each attachment becomes an item of type 3 (with
  // the "Full Text PDF" title Zotero gives it) and an itemAttachments row. Returns the itemID.
  std::int64_t add_item(const ZoteroItemRow& item);
  // An attachment without a parent item.
  std::int64_t add_standalone_attachment(const ZoteroAttachmentRow& attachment);

  // Writes zotero.sqlite afresh from the rows added so far.
  void write_database() const;

  // A small text PDF at storage/<folder>/<name> (folder "" for storage itself).
  std::filesystem::path write_storage_pdf(const std::string& folder, const std::string& name,
                                          const std::vector<std::string>& pages = {
                                              "Zotero fixture page"}) const;

 private:
  struct Attachment {
    std::int64_t item_id;
    std::optional<std::int64_t> parent_id;
    ZoteroAttachmentRow row;
  };
  std::int64_t next_id();

  std::filesystem::path data_dir_;
  std::int64_t last_id_ = 0;
  std::vector<std::pair<std::int64_t, ZoteroItemRow>> items_;
  std::vector<Attachment> attachments_;
};

// A zotero.sqlite that is not a database at all.
void write_unreadable_zotero_database(const std::filesystem::path& data_dir);

// Points HOME at a fresh temporary folder for the object's life and removes it afterwards.
class TemporaryHome {
 public:
  TemporaryHome();
  explicit TemporaryHome(const std::string& name_prefix);
  ~TemporaryHome();
  TemporaryHome(const TemporaryHome&) = delete;
  TemporaryHome& operator=(const TemporaryHome&) = delete;

  const std::filesystem::path& path() const { return home_; }
  std::filesystem::path zotero_dir() const { return home_ / "Zotero"; }
  std::filesystem::path snap_dir() const { return home_ / "snap" / "zotero-snap" / "common"; }
  std::filesystem::path flatpak_dir() const {
    return home_ / ".var" / "app" / "org.zotero.Zotero" / "data";
  }

 private:
  std::filesystem::path base_;
  std::filesystem::path home_;
  std::optional<std::string> old_home_;
};

}  // namespace ck::test
