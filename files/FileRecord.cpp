#include "files/FileRecord.h"

#include "platform/RunTime.h"

#include <cerrno>

const TFileRecord UpDirRecord{0, "..", "", 0, 0, faDirectory, false};

TFileRecordView ViewFileRecord(const TDirEntry& Entry, int& Error) {
  TFileRecordView Record;
  Error = 0;
  if (Entry.Kind == TEntryKind::File) {
    SplitFileName(Entry.Text, Record.Name, Record.Ext);
    Record.Attr = Entry.Attr;
    if (!Entry.MetaValid) {
      // The file is listed but its inode could not be read: it keeps its
      // place with size 0, and the reload learns of it.
      Error = Entry.MetaError != 0 ? Entry.MetaError : EIO;
      return Record;
    }
    Record.Date = FileTimeToDateTime(Entry.MTime);
    Record.Size = Entry.Size;
    return Record;
  }
  if (!Entry.MetaValid || Entry.Text.size() < 2) return Record;
  Record.Name = Entry.Text.substr(1, Entry.Text.size() - 2);
  Record.Attr = faDirectory;
  return Record;
}

TFileRecord ReadFileRecord(const TDirEntry& Entry) {
  int Error = 0;
  const TFileRecordView View = ViewFileRecord(Entry, Error);
  if (Entry.Kind == TEntryKind::File) SetInOutRes(Error);
  TFileRecord Record;
  Record.Name = View.Name;
  Record.Ext = View.Ext;
  Record.Size = View.Size;
  Record.Date = View.Date;
  Record.Attr = View.Attr;
  return Record;
}

// The extension's dot is the last one, unless it is among the dots that
// start the name (a hidden name, not a type) or ends the name (Linux names
// may end in dots): then the name has no extension and keeps every dot.
void SplitFileName(std::string_view FileName, std::string_view& Name, std::string_view& Ext) {
  size_t Last = FileName.rfind('.');
  size_t Leading = FileName.find_first_not_of('.');
  if (Last == std::string_view::npos || Leading == std::string_view::npos || Last < Leading ||
      Last + 1 == FileName.size()) {
    Name = FileName;
    Ext = {};
    return;
  }
  Name = FileName.substr(0, Last);
  Ext = FileName.substr(Last + 1);
}

void SplitFileName(std::string_view FileName, std::string& Name, std::string& Ext) {
  std::string_view NameView, ExtView;
  SplitFileName(FileName, NameView, ExtView);
  Name = NameView;
  Ext = ExtView;
}

bool IsFolder(const TFileRecord& Record) { return (Record.Attr & faDirectory) != 0; }

std::string FullFileName(const TFileRecord& Record) {
  return Record.Ext.empty() ? Record.Name : Record.Name + "." + Record.Ext;
}

bool IsRootPath(const std::string& Path) {
  std::string Drive;
  if (Path.size() >= 2 && Path[1] == ':') {
    Drive = Path.substr(0, 2);
  } else if (Path.size() >= 2 && Path[0] == '\\' && Path[1] == '\\') {
    size_t Server = Path.find('\\', 2);
    size_t Share = Server == std::string::npos ? std::string::npos : Path.find('\\', Server + 1);
    Drive = Path.substr(0, Share);
  }
  if (Drive.empty() || Drive.back() != '\\') Drive += '\\';
  return Path == Drive;
}
