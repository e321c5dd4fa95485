#include "files/FileOps.h"

#include "platform/FileSystem.h"
#include "platform/RunTime.h"
#include "platform/Shell.h"

std::string OtherPanelPath;

void GetDiskSpace(char Letter, int64_t& Size, int64_t& Free) {
  const int Drive = static_cast<unsigned char>(UpCase(Letter)) - 64;
  Size = DiskSize(Drive);
  Free = DiskFree(Drive);
}

// With Check the copy is exclusive: a file that appears at the destination
// after the test is not replaced, and is reported as existing.
int32_t CopyOneFile(const std::string& Source, const std::string& Destination, bool Check,
                    const TProgressPtr& Progress) {
  if (Check) {
    if (Source == Destination) return foSameFile;
    if (FileExists(Destination)) return foExists;
  }
  if (CopyFileA(Source, Destination, Check, Progress)) return foOk;
  if (Progress && Progress->Cancelled) return foCancelled;
  if (Check && FileExists(Destination)) return foExists;
  return foCopyFailed;
}

// The move never replaces anything; an entry that appears after the test
// makes it fail and is reported as existing.
int32_t MoveOneFile(const std::string& Source, const std::string& Destination, const TProgressPtr& Progress) {
  if (FileExists(Destination) || DirectoryExists(Destination)) return foExists;
  if (MoveFileA(Source, Destination, Progress)) return foOk;
  if (Progress && Progress->Cancelled) return foCancelled;
  if (FileExists(Source) || DirectoryExists(Source)) {
    if (FileExists(Destination) || DirectoryExists(Destination)) return foExists;
  }
  return foCopyFailed;
}

// A read-only file is deleted without clearing its bit first: here deleting
// needs the folder's permission, not the file's, and a delete that fails
// must leave the file as it was.
int32_t DeleteOneFile(const std::string& FileName) {
  if (!FileExists(FileName)) return foMissing;
  return DeleteFile(FileName) ? foOk : foFileFailed;
}

int32_t RemoveFolder(const std::string& Path) {
  if (!DirectoryExists(Path)) return foMissing;
  return RemoveDir(Path) ? foOk : foFileFailed;
}

int32_t CreateFolder(const std::string& Path) {
  if (DirectoryExists(Path)) return foFolderExists;
  return CreateDir(Path) ? foOk : foFileFailed;
}

std::string FileErrorText(int32_t Code) {
  switch (Code) {
    case foSameFile: return "Нельзя копировать файл в себя";
    case foExists: return "Такой файл уже существует";
    case foMissing: return "Такой файл отсутствует";
    case foFolderExists: return "Такая папка уже существует";
    case foCopyFailed: return "Ошибка при копировании";
    case foFileFailed: return "Ошибка при работе с файлом";
    default: return {};
  }
}

int32_t RunProgram(const std::string& Directory, const std::string& FileName, const std::string& Parameters) {
  const int32_t Result = ShellExecuteA(nullptr, "open", FileName, Parameters, Directory, SW_SHOWNORMAL);
  return Result < 0 ? 0 : Result;
}

std::string RunErrorText(int32_t Code) {
  if (Code > 32) return {};
  switch (Code) {
    case 0: return "Системе не хватает памяти или ресурсов";
    case 2: return "Файл не найден";
    case 3: return "Путь не найден";
    case 5: return "Доступ к файлу закрыт";
    case 8: return "Недостаточно памяти для завершения операции";
    case 11: return "Ошибка в формате файла";
    case 26: return "Ошибка совместного доступа";
    case 27: return "Файловая ассоциация неверна";
    case 31: return "Отсутствует приложение, связанное с данным типом файла";
    case 32: return "Динамическая библиотека не найдена";
    default: return "Ошибка при запуске программы";
  }
}
