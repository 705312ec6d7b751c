// exit() on one host thread while another is inside an export tears the library's statics down
// under that export. So each export that opens, closes or sends a command is counted while it
// runs; once the library ends no export is admitted, and the end waits for those inside.
#pragma once

enum class ExportKind { kOpenClose, kCommand };

// The door of an export that waits for the reader thread or the device: refused inside a
// callback (logged) and once the library has ended (silently: the process is going).
class ExportEntry {
 public:
  ExportEntry(const char* exportName, ExportKind kind);
  ~ExportEntry();
  ExportEntry(const ExportEntry&) = delete;
  ExportEntry& operator=(const ExportEntry&) = delete;

  bool refused() const { return !admitted_; }

 private:
  ExportKind kind_;
  bool admitted_;
};

// Built after every other static, so torn down before them: it ends the exports, lets an
// opening or closing still running on another thread finish while the locks it holds exist,
// closes the device, and waits for the commands the closing ended.
struct LibraryEnd {
  LibraryEnd() = default;
  ~LibraryEnd();
  LibraryEnd(const LibraryEnd&) = delete;
  LibraryEnd& operator=(const LibraryEnd&) = delete;
};
