#include "files/FileRecord.h"

#include "platform/RunTime.h"

#include <cerrno>

const TFileRecord UpDirRecord{0, "..", "", 0, 0, faDirectory, false};

TFileRecord ReadFileRecord(const TDirEntry& Entry) {
  TFileRecord Record;
  if (Entry.Kind == TEntryKind::File) {
    Record.Name = Entry.Text;
    size_t Last = Entry.Text.find_last_of(".\\:");
    if (Last != std::string::npos && Entry.Text[Last] == '.') {
      Record.Ext = Entry.Text.substr(Last + 1);
      Record.Name.resize(Last);
    }
    Record.Attr = Entry.Attr;
    if (!Entry.MetaValid) {
      // The file is listed but its inode could not be read: it keeps its
      // place with size 0, and the reload learns of it.
      SetInOutRes(Entry.MetaError != 0 ? Entry.MetaError : EIO);
      return Record;
    }
    Record.Date = FileTimeToDateTime(Entry.MTime);
    Record.Size = Entry.Size;
    SetInOutRes(0);
    return Record;
  }
  if (!Entry.MetaValid || Entry.Text.size() < 2) return Record;
  Record.Name = Entry.Text.substr(1, Entry.Text.size() - 2);
  Record.Attr = faDirectory;
  return Record;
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
