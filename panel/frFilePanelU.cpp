#include "panel/frFilePanelU.h"

#include "dialogs/fmAnyMessageU.h"
#include "dialogs/fmErrorDriveU.h"
#include "dialogs/fmNameQueryU.h"
#include "files/FileOps.h"
#include "files/TreeOps.h"
#include "files/FileTexts.h"
#include "files/StrConsts.h"
#include "platform/Controls.h"
#include "platform/DriveBox.h"
#include "platform/Drives.h"
#include "platform/FileListBox.h"
#include "platform/ListView.h"
#include "platform/Mask.h"
#include "platform/Menu.h"
#include "platform/MessageBox.h"
#include "platform/RunTime.h"
#include "platform/Shell.h"
#include "platform/Trash.h"
#include "platform/Worker.h"

#include <QHBoxLayout>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <new>
#include <unordered_map>
#include <unordered_set>

namespace {

const char* const cCaptionError = "Ошибка!";
const char* const cCaptionWarning = "Предупреждение";
const char* const cReadError = "Не удалось прочитать папку ";

std::string Quoted(const std::string& Text) { return "\"" + Text + "\""; }

// The caption without its last character: the sort mark, one UTF-8 character.
std::string WithoutLastChar(const std::string& Text) {
  size_t End = Text.size();
  if (End == 0) return Text;
  --End;
  while (End > 0 && (static_cast<unsigned char>(Text[End]) & 0xC0) == 0x80) --End;
  return Text.substr(0, End);
}

bool IsFolderView(const TFileRecordView& Record) { return (Record.Attr & faDirectory) != 0; }

// A file "[x]" and a folder x are different entries.
void EntryKey(const TFileRecordView& Record, std::string& Key) {
  Key.assign(IsFolderView(Record) ? "d" : "f");
  Key += Record.Name;
  if (!Record.Ext.empty()) {
    Key += '.';
    Key += Record.Ext;
  }
}

std::string EntryKey(const TFileRecordView& Record) {
  std::string Key;
  EntryKey(Record, Key);
  return Key;
}

// The key's length, for a look-up that most records pass without building one.
size_t KeyLength(const TFileRecordView& Record) {
  return 1 + Record.Name.size() + (Record.Ext.empty() ? 0 : 1 + Record.Ext.size());
}

// An entry's name as the editor's one argument, never read as an option.
std::string EditorArgument(const std::string& Name) {
  std::string Native = WinNameToNative(Name);
  if (!Native.empty() && Native[0] == '-') Native = "./" + Native;
  return QuoteCommandWord(Native);
}

}  // namespace

TfrFilePanel::TfrFilePanel(QWidget* Parent)
    : QWidget(Parent),
      FFollower({.Folder = [this](std::string& Native) { return ShownFolder(Native); },
                 .Sort = [this] { return TSortOrder{FSortColumn, FSortAscending}; },
                 .Table = [this]() -> std::shared_ptr<const TFileTable> {
                   return FListingRead && FFiles.Table && FFiles.Table->Ranked ? FFiles.Table : nullptr;
                 },
                 .Apply = [this](TRefresh& Refresh) { ApplyRefresh(Refresh); },
                 .Reload = [this] { ReloadByItself(); }}) {
  resize(443, 300);
  SetControlFont(this, "MS Sans Serif", 11);

  pnDrives = new TPanel(this);
  pnDrives->setFixedHeight(33);
  bbRefresh = new TButton("", pnDrives, TBitBtnKind::Refresh);
  bbRefresh->setGeometry(8, 4, 25, 25);
  bbRefresh->setFocusPolicy(Qt::NoFocus);
  SetHint(bbRefresh, "Обновить");

  pnDriveInfo = new TPanel(this);
  pnDriveInfo->setFixedHeight(24);
  dcbxDrive = new TDriveComboBox(pnDriveInfo, true);
  dcbxDrive->setFixedSize(130, 19);
  dcbxDrive->setFocusPolicy(Qt::NoFocus);
  lbDriveInfo = new TLabel(pnDriveInfo);
  // Long texts are cut, never widen the panel.
  lbDriveInfo->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  btDirRoot = new TButton("\\", pnDriveInfo);
  btDirUp = new TButton("..", pnDriveInfo);
  for (TButton* B : {btDirRoot, btDirUp}) {
    B->setFixedSize(22, 20);
    B->setFocusPolicy(Qt::NoFocus);
  }
  SetHint(btDirRoot, "Перейти в корень");
  SetHint(btDirUp, "На уровень вверх");
  SetAccessibleName(bbRefresh, "Обновить");
  SetAccessibleName(btDirRoot, "Перейти в корень");
  SetAccessibleName(btDirUp, "На уровень вверх");
  auto* DriveLine = new QHBoxLayout(pnDriveInfo);
  DriveLine->setContentsMargins(2, 2, 2, 2);
  DriveLine->setSpacing(0);
  DriveLine->addWidget(dcbxDrive);
  DriveLine->addSpacing(8);
  DriveLine->addWidget(lbDriveInfo, 1);
  DriveLine->addWidget(btDirRoot);
  DriveLine->addWidget(btDirUp);

  lbCurrentPath = new TLabel(this);
  lbCurrentPath->setFixedHeight(13);
  lbCurrentPath->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  lbCurrentPath->SetFontColor(0xFFFFFF);
  lbCurrentPath->SetColor(cActiveColor);

  lvFiles = new TListView(this);
  lvFiles->SetLabel(lbCurrentPath);
  SetControlFont(lvFiles, "Courier New", 12);
  // In the order of TColumn.
  lvFiles->AddColumn("Имя•", 150, 80);
  lvFiles->AddColumn("Тип•", 40, 32);
  lvFiles->AddColumn("Размер•", 80, 32);
  lvFiles->AddColumn("Дата•", 60, 32);
  lvFiles->AddColumn("Атрибуты•", 50, 32);

  edSearch = new TEdit(this);
  edSearch->setFocusPolicy(Qt::NoFocus);
  edSearch->setReadOnly(true);
  edSearch->hide();
  SetAccessibleName(edSearch, "Быстрый поиск");

  pnFilesInfo = new TPanel(this);
  pnFilesInfo->setFixedHeight(14);
  pnFilesInfo->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  pnFilesInfo->setFrameShape(QFrame::NoFrame);

  auto* Column = new QVBoxLayout(this);
  Column->setContentsMargins(0, 0, 0, 0);
  Column->setSpacing(0);
  Column->addWidget(pnDrives);
  Column->addWidget(pnDriveInfo);
  Column->addWidget(lbCurrentPath);
  Column->addWidget(lvFiles, 1);
  Column->addWidget(pnFilesInfo);

  // Only the list takes part in focus moves.
  for (QWidget* W : {static_cast<QWidget*>(pnDrives), static_cast<QWidget*>(pnDriveInfo),
                     static_cast<QWidget*>(lbCurrentPath), static_cast<QWidget*>(pnFilesInfo),
                     static_cast<QWidget*>(lbDriveInfo)})
    W->setFocusPolicy(Qt::NoFocus);
  setFocusProxy(lvFiles);

  for (TPanel* P : {pnDrives, pnDriveInfo, pnFilesInfo}) P->OnClick = [this] { lbCurrentPathClick(); };
  for (TLabel* L : {lbCurrentPath, lbDriveInfo}) L->OnClick = [this] { lbCurrentPathClick(); };
  bbRefresh->OnClick = [this] { bbRefreshClick(); };
  btDirRoot->OnClick = [this] { btDirRootClick(); };
  btDirUp->OnClick = [this] { btDirUpClick(); };
  dcbxDrive->OnChange = [this] { dcbxDriveChange(); };

  lvFiles->OnGetRow = [this](int Row, TListRow& Out) {
    TFileRecord Record;
    GetItemRecord(Row, Record);
    AddListItem(Record, Out);
  };
  lvFiles->OnChange = [this] { lvFilesChange(); };
  lvFiles->OnEnter = [this] { lvFilesEnter(); };
  lvFiles->OnExit = [this] { lvFilesExit(); };
  lvFiles->OnColumnClick = [this](int C) { lvFilesColumnClick(C); };
  lvFiles->OnColumnRightClick = [this](int C) { lvFilesColumnRightClick(C); };
  lvFiles->OnDblClick = [this] { lvFilesDblClick(); };
  lvFiles->OnEditing = [this](int Row, bool& Allow) { lvFilesEditing(Row, Allow); };
  lvFiles->OnKeyDown = [this](uint16_t& Key, TShiftState Shift) { lvFilesKeyDown(Key, Shift); };
  lvFiles->OnTyped = [this](const std::string& Text, uint16_t Key) { return lvFilesTyped(Text, Key); };
  lvFiles->OnToggle = [this](int Row) { ToggleMark(Row); };
}

// The controls are destroyed after this part of the panel, and the list
// may still report meanwhile (the focus leaves it while QWidget takes the
// panel apart): nothing it reports reaches the panel any more.
TfrFilePanel::~TfrFilePanel() {
  lvFiles->OnGetRow = nullptr;
  lvFiles->OnChange = nullptr;
  lvFiles->OnEnter = nullptr;
  lvFiles->OnExit = nullptr;
  lvFiles->OnTyped = nullptr;
  lvFiles->OnToggle = nullptr;
  dcbxDrive->OnChange = nullptr;
}

// ---- Set-up, activation, drives ----

void TfrFilePanel::Init(TFileListBox* FileListBox, const TImageList* Images, std::function<void()> DeactivateOther,
                        TLabel* PathLabel, TLabel* ItemLabel,
                        TPartnerListing PartnerListing, char StartDrive,
                        TFollowOther FollowOther) {
  FilesCreate(FFiles);
  FFileListBox = FileListBox;
  lvFiles->SetImages(Images);
  FSortColumn = colExt;
  FSortAscending = true;
  FInitialized = true;
  ForgetCursor();
  FDeactivateOther = std::move(DeactivateOther);
  FPathLabel = PathLabel;
  FItemLabel = ItemLabel;
  FPartnerListing = std::move(PartnerListing);
  FFollowOther = std::move(FollowOther);
  Activate();
  SelectDrive(StartDrive);
  LoadDirectory(true);
  Activate();
}

void TfrFilePanel::SetPanelName(const std::string& Name) { SetAccessibleName(lvFiles, Name); }

void TfrFilePanel::Done() {
  FFollower.Stop();
  Deactivate();
  FilesFree(FFiles);
}

// The process works in the active panel's folder: a program started from
// the command line runs there, and a volume that only the other panel shows
// stays free to unmount.
void TfrFilePanel::Activate() {
  if (FDeactivateOther) FDeactivateOther();
  FActive = true;
  if (!FPath.empty()) SetCurrentDirectoryA(FPath);
  FTargetPath = OtherPanelPath;
  lbCurrentPath->SetColor(cActiveColor);
  lvFiles->SetActiveLook(true);
  lvFiles->SetFocus();
  UpdateInfoLabels();
}

void TfrFilePanel::Deactivate() {
  FActive = false;
  OtherPanelPath = FPath;
  lbCurrentPath->SetColor(cInactiveColor);
  lvFiles->SetActiveLook(false);
}

void TfrFilePanel::UpdateInfoLabels() {
  if (FPathLabel) {
    FPathLabel->SetCaption(FPath);
    SetHint(FPathLabel, FPath);
  }
  if (FItemLabel) {
    TFileRecord Record;
    GetItemRecord(lvFiles->ItemFocused(), Record);
    FItemLabel->SetCaption(FullFileName(Record));
  }
}

void TfrFilePanel::SelectDrive(char Letter) {
  std::string S;
  for (;;) {
    Letter = UpCase(Letter);
    S = GetDir(Letter - 'A' + 1);
    if (S.empty() || S[0] != Letter || CheckDirectory(S) != 0) S = std::string{Letter, ':', '\\'};
    if (CheckDirectory(S) == 0) break;
    AskOtherDrive(Letter);
  }
  dcbxDrive->SetDrive(Letter);
  FDrive = Letter;
  FPath = S;
}

void TfrFilePanel::CheckPath() {
  // A folder whose path is too long to enter is there but cannot be read:
  // the reload says so, as for any such folder.
  if (const int Error = CheckDirectory(FPath); Error != 0 && Error != ENAMETOOLONG) {
    if (FByItself) {
      MoveToNearestFolder();
    } else {
      std::string Drive = ExtractFileDrive(FPath);
      SelectDrive(Drive.empty() ? 'C' : Drive[0]);
    }
  }
  if (FActive) SetCurrentDirectoryA(FPath);
}

// The folder went while nobody acted on the panel (its volume left, or it
// was removed): the panel goes to the nearest folder that is there, asks
// nothing and stays as active as it was. The drive question waits for the
// user's own pick of the drive.
void TfrFilePanel::MoveToNearestFolder() {
  const std::string Nearest = NearestDirectory(FPath);
  if (Nearest.empty()) return;   // no drive can be entered: the reload says so
  FPath = IncludeTrailingBackslash(Nearest);
  FDrive = FPath[0];
  dcbxDrive->ShowDrive(FDrive);
}

void TfrFilePanel::ReloadByItself() {
  const bool Was = FByItself;
  FByItself = true;
  ReadDirectory();
  FByItself = Was;
}

void TfrFilePanel::dcbxDriveChange() {
  if (!FInitialized) return;
  SelectDrive(dcbxDrive->Drive());
  ReadDirectory();
  Activate();
}

void TfrFilePanel::lbCurrentPathClick() { Activate(); }

void TfrFilePanel::lvFilesEnter() { Activate(); }

void TfrFilePanel::lvFilesExit() { EndSearch(); }

// A refresh from the disk in the inactive panel must not take the labels,
// which belong to the active one.
void TfrFilePanel::lvFilesChange() {
  if (FFollower.Applying() && !FActive) return;
  UpdateInfoLabels();
}

// ---- Loading and display ----

void TfrFilePanel::ReadDirectory() { LoadDirectory(false); }

const TFiles* TfrFilePanel::ListingOf(const std::string& Path, TFolderState& ReadFrom) const {
  if (!FListingRead || FListedPath != Path) return nullptr;
  ReadFrom = FListedFrom;
  return &FFiles;
}

// A reload; at set-up the other panel's listing of the same folder, when it
// has one, stands in for reading the folder again. The follower holds still
// while it runs: a report that comes meanwhile brings a refresh after it.
void TfrFilePanel::LoadDirectory(bool TakePartner) {
  TBusyCursor Busy;
  FFollower.ReloadStarts();
  bool Listed = false;
  try {
    Listed = LoadListing(TakePartner);
  } catch (const std::bad_alloc&) {
    // Memory ran out past the listing: nothing of it is kept, so that the
    // rows never name records the panel does not hold.
    FFileListBox->Release();
    FilesCreate(FFiles);
    FListedPath.clear();
  }
  if (!Listed) ShowListing();
  FFollower.ReloadEnded();
}

// False when the folder could not be entered or listed, or its records not
// stored or shown; the caller then says so.
bool TfrFilePanel::LoadListing(bool TakePartner) {
  CheckPath();
  // The strip names the folder being read while it is read.
  lbCurrentPath->SetCaption(FPath);
  int Error = FFileListBox->ApplyFilePath(FPath);
  // Watch, then list: nothing made while the folder is read is lost.
  std::string Native;
  if (Error == 0 && WinToNative(IncludeTrailingBackslash(FFileListBox->Directory()), Native))
    FFollower.ListingStarts(Native);
  const TFiles* Partner = nullptr;
  TFolderState ReadFrom = FFollower.ListedFrom();
  if (Error == 0 && TakePartner && FPartnerListing) {
    TFolderState PartnerFrom;
    Partner = FPartnerListing(IncludeTrailingBackslash(FFileListBox->Directory()), PartnerFrom);
    // What changed since the partner read the folder is this panel's to follow.
    if (Partner != nullptr) {
      ReadFrom = PartnerFrom;
      FFollower.ListedFrom(PartnerFrom);
    }
  }
  if (Partner == nullptr) {
    if (Error == 0 && FFileListBox->FileType() != ftAllButVolume) Error = FFileListBox->SetFileType(ftAllButVolume);
    TFilesLoader Loader;
    if (Error == 0) Error = FFileListBox->ReadListing(Loader.Hook());
    // No room for the records is a failed reload like any other.
    if (Error == 0) Error = Loader.Load(FFiles, FFileListBox->TakeListing());
  }
  if (Error != 0) {
    FFileListBox->Release();
    return false;
  }
  if (Partner != nullptr) FilesShare(FFiles, *Partner);
  TBusyCursor::Check();
  FPath = IncludeTrailingBackslash(FFileListBox->Directory());
  FListedPath = FPath;
  FListedFrom = ReadFrom;
  FListingRead = true;
  std::string Drive = ExtractFileDrive(FPath);
  FDrive = Drive.empty() ? 'C' : Drive[0];
  FIsRoot = IsRootPath(FPath);
  SortFiles();
  // A long sort on this thread counts too, for the rows still to fill.
  TBusyCursor::Check();
  if (!FillList()) return false;
  RestoreCursor();
  UpdateStatus();
  if (IOResult() != 0) MessageBeep(MB_ICONWARNING);
  return true;
}

// The folder could not be entered or listed: say so once, and show what the
// panel can really act on. A folder the panel was only going to is given up
// and the listing shown before stays, rows and records alike; a folder that
// can no longer be read is shown empty, so that no row names an entry that
// the panel does not hold.
void TfrFilePanel::ShowListing() {
  const std::string Failed = IncludeTrailingBackslash(FPath);
  ForgetCursor();
  ShowError(cReadError + Quoted(Failed));
  if (!FListedPath.empty() && FListedPath != Failed) {
    FPath = FListedPath;
    if (FActive) SetCurrentDirectoryA(FPath);
    IOResult();
    UpdateStatus();
    UpdateInfoLabels();
    return;
  }
  FilesClear(FFiles);
  FPath = Failed;
  FListedPath = Failed;
  FListingRead = false;
  std::string Drive = ExtractFileDrive(FPath);
  FDrive = Drive.empty() ? 'C' : Drive[0];
  FIsRoot = IsRootPath(FPath);
  FillList();
  RestoreCursor();
  UpdateStatus();
  IOResult();
}

void TfrFilePanel::SortFiles() {
  for (int C = 0; C < lvFiles->ColumnCount(); ++C)
    lvFiles->SetColumnCaption(C, WithoutLastChar(lvFiles->ColumnCaption(C)) + cSortNone);
  if (FSortColumn < lvFiles->ColumnCount())
    lvFiles->SetColumnCaption(FSortColumn, WithoutLastChar(lvFiles->ColumnCaption(FSortColumn)) +
                                               (FSortAscending ? cSortAsc : cSortDesc));
  SortBy(FFiles, {FSortColumn, FSortAscending});
}

// Rows are produced on demand by AddListItem; the list only learns their
// count. A list without room for them gets none, and the records go too, so
// that rows and records still agree.
bool TfrFilePanel::FillList() {
  if (lvFiles->SetRowCount(FFiles.Count + (FIsRoot ? 0 : 1))) return true;
  FilesCreate(FFiles);
  lvFiles->SetRowCount(FIsRoot ? 0 : 1);
  return false;
}

void TfrFilePanel::AddListItem(const TFileRecord& Record, TListRow& Row) const {
  TFileFormattedRecord Texts = FormatFileRecord(Record);
  Row.ImageIndex = GetFileImage(Record);
  Row.StateIndex = Record.Marked ? cMarkImage : cNoMarkImage;
  Row.Checked = Record.Marked;
  Row.Caption = IsFolder(Record) ? cFolderOpen + Texts.Name + cFolderClose : Texts.Name;
  Row.SubItems[0] = Texts.Ext;
  Row.SubItems[1] = Texts.SizeText;
  Row.SubItems[2] = Texts.DateText;
  Row.SubItems[3] = Texts.AttrText;
}

void TfrFilePanel::GetItemRecord(int Row, TFileRecord& Record) const {
  int P = (Row >= 0 && Row < lvFiles->RowCount()) ? Row : -1;
  if (!FIsRoot) --P;
  if (P < 0) {
    Record = UpDirRecord;
    return;
  }
  FilesGet(FFiles, P, Record);
}

void TfrFilePanel::UpdateStatus() {
  int64_t Size = 0, Free = 0;
  GetDiskSpace(FDrive, Size, Free);
  lbCurrentPath->SetCaption(FPath);
  SetHint(lbCurrentPath, FPath);
  SetAccessibleName(lbCurrentPath, "Папка " + DisplayText(FPath));
  SetAccessibleDescription(lvFiles, DisplayText(FPath));
  std::string DriveInfo = SizeToText(Free) + " из " + SizeToText(Size) + " свободно";
  lbDriveInfo->SetCaption(DriveInfo);
  SetHint(lbDriveInfo, DriveInfo);
  SetAccessibleName(pnDriveInfo, std::string("Диск ") + FDrive + ": " + DriveInfo);
  TFilesTotals T = FilesTotals(FFiles);
  std::string Totals = " " + SizeToText(T.MarkedSize) + " / " + SizeToText(T.TotalSize) + " в " +
                       NumToText(T.MarkedFiles, 1, true) + " / " + NumToText(T.FilesCount, 1, true) +
                       " файле(ах) и " + NumToText(T.MarkedFolders, 1, true) + " / " +
                       NumToText(T.Folders, 1, true) + " папке(ах)";
  pnFilesInfo->SetCaption(Totals);
  SetHint(pnFilesInfo, Totals);
}

bool TfrFilePanel::ToggleMark(int Row) {
  TFileRecord Record;
  GetItemRecord(Row, Record);
  if (Record.Name == "..") return false;
  FilesSetMarked(FFiles, Record.Index, !Record.Marked);
  lvFiles->RowChanged(Row);
  UpdateStatus();
  return !Record.Marked;
}

void TfrFilePanel::FocusRow(int Row) {
  lvFiles->SetItemFocused(Row);
  lvFiles->SetSelected(Row);
  lvFiles->MakeVisible(Row);
}

int32_t TfrFilePanel::SlotAtRow(int Row) const {
  const int Position = Row - (FIsRoot ? 0 : 1);
  if (Row < 0 || Row >= lvFiles->RowCount() || Position < 0 || Position >= FFiles.Count) return -1;
  return FFiles.Order[Position];
}

int TfrFilePanel::RowOfSlot(int32_t Slot) const {
  if (Slot < 0) return -1;
  const auto At = std::find(FFiles.Order.begin(), FFiles.Order.end(), Slot);
  if (At == FFiles.Order.end()) return -1;
  return static_cast<int>(At - FFiles.Order.begin()) + (FIsRoot ? 0 : 1);
}

void TfrFilePanel::NoteCursor(bool Folder, const std::string& Name, const std::string& Ext) {
  FCursorFolder = Folder;
  FCursorName = Name;
  FCursorExt = Ext;
}

void TfrFilePanel::NoteCursor(const TFileRecord& Record) { NoteCursor(IsFolder(Record), Record.Name, Record.Ext); }

void TfrFilePanel::ForgetCursor() { NoteCursor(false, {}, {}); }

std::string TfrFilePanel::EntryKeyOf(const TFileRecord& Record) {
  return EntryKey(TFileRecordView{Record.Name, Record.Ext, Record.Size, Record.Date, Record.Attr});
}

std::unordered_set<std::string> TfrFilePanel::MarkedEntries() const {
  std::unordered_set<std::string> Keys;
  for (int32_t Slot = 0; Slot < FFiles.Count; ++Slot)
    if (FilesMarked(FFiles, Slot)) Keys.insert(EntryKey(FFiles.Table->Records[Slot]));
  return Keys;
}

void TfrFilePanel::MarkEntries(const std::unordered_set<std::string>& Keys) {
  if (Keys.empty()) return;
  std::string Key;
  for (int32_t Slot = 0; Slot < FFiles.Count; ++Slot) {
    EntryKey(FFiles.Table->Records[Slot], Key);
    if (Keys.count(Key) != 0) FilesSetMarked(FFiles, Slot, true);
  }
  lvFiles->AllRowsChanged();
  UpdateStatus();
}

// The noted entry, of its kind, by its records: a name in other letter case
// is another entry here, taken only when no row has the name exactly.
void TfrFilePanel::RestoreCursor() {
  int Found = -1;
  if (!FCursorName.empty() || !FCursorExt.empty()) {
    const std::vector<TFileRecordView>& Records = FFiles.Table->Records;
    int32_t Folded = -1;
    for (int32_t Position = 0; Position < FFiles.Count && Found < 0; ++Position) {
      const TFileRecordView& R = Records[FFiles.Order[Position]];
      if (IsFolderView(R) != FCursorFolder || R.Ext != FCursorExt) continue;
      if (R.Name == FCursorName) Found = Position;
      else if (Folded < 0 && CompareTextFolded(R.Name, FCursorName) == 0) Folded = Position;
    }
    if (Found < 0) Found = Folded;
    if (Found >= 0) Found += FIsRoot ? 0 : 1;
  }
  if (Found >= 0 && Found < lvFiles->RowCount()) FocusRow(Found);
  else if (lvFiles->RowCount() > 0) FocusRow(0);
  ForgetCursor();
}

void TfrFilePanel::bbRefreshClick() {
  ReadDirectory();
  Activate();
}

// ---- Following the disk ----

bool TfrFilePanel::ShownFolder(std::string& Native) const {
  return FListingRead && WinToNative(FPath, Native) && DriveReady(FDrive);
}

void TfrFilePanel::FollowChange(const std::string& Folder, const std::string& Entry) {
  if (!FInitialized || FPath.empty()) return;
  const std::string Inside = IncludeTrailingBackslash(Entry);
  if (FPath != Folder && (Entry.empty() || FPath.compare(0, Inside.size(), Inside) != 0)) return;
  std::string Native;
  const bool Named = FPath == Folder && WinToNative(Entry, Native) && Native.find('/') != std::string::npos;
  FFollower.FollowCommand(Named ? Native.substr(Native.rfind('/') + 1) : std::string());
}

namespace {

// The entries of the rows before a refresh, found again in its records:
// by slot where the merge kept the record, by kind and name where it read
// the name again or the folder was read whole.
class TFindAgain {
 public:
  TFindAgain(const TFileTable& Old, const TRefresh& Refresh, bool BySlot)
      : FOld(Old), FMoved(BySlot ? &Refresh.Moved : nullptr) {}

  // Before the records are replaced; -1 is none.
  void Want(int32_t Slot) {
    if (Slot < 0 || Kept(Slot) >= 0) return;
    FKeys.emplace(EntryKey(FOld.Records[Slot]), -1);
    FLengths |= uint64_t{1} << (KeyLength(FOld.Records[Slot]) % 64);
  }
  // After a merge only the records read again can hold a name looked for.
  void Search(const TFileTable& New) {
    if (FKeys.empty()) return;
    std::vector<uint8_t> Taken(New.Records.size(), 0);
    if (FMoved)
      for (int32_t Slot : *FMoved)
        if (Slot >= 0) Taken[Slot] = 1;
    std::string Key;
    for (size_t Slot = 0; Slot < New.Records.size(); ++Slot) {
      const TFileRecordView& R = New.Records[Slot];
      if (Taken[Slot] || (FLengths >> (KeyLength(R) % 64) & 1) == 0) continue;
      EntryKey(R, Key);
      const auto At = FKeys.find(Key);
      if (At != FKeys.end()) At->second = static_cast<int32_t>(Slot);
    }
  }
  // The entry's slot in the new records; -1 when it went. The old table
  // must still be there.
  int32_t Find(int32_t Slot) const {
    if (Slot < 0) return -1;
    if (const int32_t To = Kept(Slot); To >= 0) return To;
    const auto At = FKeys.find(EntryKey(FOld.Records[Slot]));
    return At == FKeys.end() ? -1 : At->second;
  }

 private:
  int32_t Kept(int32_t Slot) const {
    return FMoved && Slot < static_cast<int32_t>(FMoved->size()) ? (*FMoved)[Slot] : -1;
  }
  const TFileTable& FOld;
  const std::vector<int32_t>* FMoved;
  std::unordered_map<std::string, int32_t> FKeys;
  uint64_t FLengths = 0;
};

}  // namespace

// The cheap part, on the window's thread: the new records take the old
// ones' place, marks go back on the entries that are still there, the
// cursor stays on its entry (or on the row that took its place) and the
// view where it was.
void TfrFilePanel::ApplyRefresh(TRefresh& Refresh) {
  // A sort chosen while the refresh was made is applied to it here.
  if (const TSortOrder Sort{FSortColumn, FSortAscending}; Refresh.Sort != Sort) SortBy(Refresh.Files, Sort);
  int Row = lvFiles->ItemFocused();
  const int32_t Cursor = SlotAtRow(Row);
  // Merged into the very table shown, the records that stayed are known by slot.
  const std::shared_ptr<const TFileTable> Old = FFiles.Table;
  TFindAgain Again(*Old, Refresh, Refresh.From != nullptr && Refresh.From == Old);
  std::vector<int32_t> Marked;
  for (int32_t Slot = 0; Slot < FFiles.Count; ++Slot)
    if (FilesMarked(FFiles, Slot)) {
      Marked.push_back(Slot);
      Again.Want(Slot);
    }
  Again.Want(Cursor);

  std::swap(FFiles, Refresh.Files);
  Again.Search(*FFiles.Table);
  for (int32_t Slot : Marked)
    if (const int32_t To = Again.Find(Slot); To >= 0) FilesSetMarked(FFiles, To, true);
  if (const int Found = RowOfSlot(Again.Find(Cursor)); Found >= 0) Row = Found;
  const int Rows = FFiles.Count + (FIsRoot ? 0 : 1);
  Row = std::min(Row, Rows - 1);
  if (!lvFiles->ReplaceRows(Rows, Row)) {
    ReadDirectory();
    return;
  }
  UpdateStatus();
  if (FActive) UpdateInfoLabels();
}

// The other panel follows a command's change to a folder it shows.
void TfrFilePanel::TellOther(const std::string& EntryPath) const {
  if (!FFollowOther) return;
  const std::string Full = ExpandWinPath(EntryPath);
  const size_t Last = Full.find_last_of('\\');
  if (Full.empty() || Last == std::string::npos) return;
  FFollowOther(Full.substr(0, Last + 1), Full);
}

// A tree command's changes: every destination, and the sources that moved.
void TfrFilePanel::TellOther(const std::vector<TTreePair>& Pairs, bool Sources) const {
  for (const TTreePair& Pair : Pairs) {
    if (Sources) TellOther(NativeToWin(Pair.Source));
    if (!Pair.Destination.empty()) TellOther(NativeToWin(Pair.Destination));
  }
}

// ---- Column sorting ----

// The entry under the cursor stays under it: it is known by its slot, which
// a sort leaves as it is. The rows stay too, only their texts change: a new
// count would have the view lay out every row again.
void TfrFilePanel::lvFilesColumnClick(int Column) {
  if (Column < 0 || Column >= colCount) return;
  const int32_t Cursor = SlotAtRow(lvFiles->ItemFocused());
  FSortAscending = (Column == FSortColumn) ? !FSortAscending : true;
  FSortColumn = static_cast<TColumn>(Column);
  SortFiles();
  ForgetCursor();
  const int Count = FFiles.Count + (FIsRoot ? 0 : 1);
  int Row = RowOfSlot(Cursor);
  if (Row < 0) Row = 0;
  if (Count == lvFiles->RowCount()) {
    lvFiles->ReplaceRows(Count, Row);
  } else if (!FillList()) {
    ShowListing();
    return;
  }
  if (Row < lvFiles->RowCount()) FocusRow(Row);
}

void TfrFilePanel::lvFilesColumnRightClick(int Column) {
  Activate();
  lvFiles->SetColumnWidth(Column, -1);
}

// ---- Navigation ----

void TfrFilePanel::ChangeDirectory(const std::string& NewPath) {
  if (ExtractFileName(ExcludeTrailingBackslash(NewPath)) == "..") {
    NoteCursor(true, ExtractFileName(ExcludeTrailingBackslash(FPath)), {});
  }
  FPath = NewPath;
  ReadDirectory();
}

void TfrFilePanel::lvFilesDblClick() {
  int Focused = lvFiles->ItemFocused();
  if (Focused < 0) return;
  TFileRecord Record;
  GetItemRecord(Focused, Record);
  if (IsFolder(Record)) {
    ChangeDirectory(FPath + Record.Name);
    return;
  }
  int32_t Result = RunProgram(FPath, FullFileName(Record), "");
  if (Result <= 32) ShowError(RunErrorText(Result));
}

void TfrFilePanel::btDirUpClick() {
  Activate();
  ChangeDirectory(FPath + "..");
}

void TfrFilePanel::btDirRootClick() {
  Activate();
  ChangeDirectory(IncludeTrailingBackslash(ExtractFileDrive(FPath)));
}

// ---- File commands ----

std::string TfrFilePanel::EntryPath(const TFileRecord& Record) const { return FPath + FullFileName(Record); }

// A name typed in a query is taken in the panel's own folder unless it names
// a drive or starts at a root: the process's current directory may belong to
// the other panel. A native path is the layer's to convert; false when no
// drive holds it.
bool TfrFilePanel::InFolder(const std::string& Folder, const std::string& Typed, std::string& Path) {
  std::string Name;
  if (!TypedPathToWin(Typed, Name)) return false;
  if (!ExtractFileDrive(Name).empty()) Path = Name;
  else if (!Name.empty() && Name[0] == '\\') Path = ExtractFileDrive(Folder) + Name;
  else Path = Folder + Name;
  return true;
}

// A typed file name, spaces and all, is one file: the panel's folder holds
// it unless it names its own folder or drive.
std::string TfrFilePanel::TypedFileArgument(const std::string& Text) const {
  if (Text.empty()) return {};
  std::string Path, Native;
  if (!InPanelFolder(Text, Path) || !WinToNative(Path, Native)) Native = Text;
  return QuoteCommandWord(Native);
}

void TfrFilePanel::ShowError(const std::string& Text) const { ApplicationMessageBox(Text, cCaptionError, MB_ICONERROR); }

void TfrFilePanel::EditCurrent() {
  TFileRecord Record;
  GetItemRecord(lvFiles->ItemFocused(), Record);
  if (IsFolder(Record)) return;
  RunProgram(FPath, cEditor, EditorArgument(FullFileName(Record)));
}

// Each command takes its entry and folder before it asks anything: while a
// dialog is open the rows may change under it.
void TfrFilePanel::CopyCurrent() {
  if (MarkedCount() > 0) return CopyMarked();
  TFileRecord Record;
  GetItemRecord(lvFiles->ItemFocused(), Record);
  if (Record.Name == UpDirRecord.Name) {
    ShowError("Нельзя скопировать папку");
    return;
  }
  if (IsFolder(Record)) return CopyFolder(Record);
  const std::string Folder = FPath;
  const std::string Name = FullFileName(Record);
  const std::string Source = Folder + Name;
  std::string Destination = FTargetPath + Name;
  if (!QueryName("Скопировать файл " + Quoted(Name) + " в:", Destination)) return;
  if (!InFolder(Folder, Destination, Destination)) {
    ShowError(FileErrorText(foCopyFailed));
    return;
  }
  auto Progress = std::make_shared<TProgress>();
  ShowAnyMessage("Копирование...", "Копируется файл " + Quoted(Source) + " в " + Quoted(Destination), Progress);
  int32_t Result = CopyOneFile(Source, Destination, true, Progress);
  HideAnyMessage();
  // A cancel was the user's own choice: nothing changed, nothing to say.
  if (Result == foCancelled) return;
  if (Result != 0) {
    ShowError(FileErrorText(Result));
    return;
  }
  MessageBeep(MB_OK);
  TellOther(Destination);
  NoteCursor(Record);
  ReadDirectory();
}

void TfrFilePanel::MoveCurrent() {
  if (MarkedCount() > 0) return MoveMarked();
  TFileRecord Record;
  GetItemRecord(lvFiles->ItemFocused(), Record);
  if (Record.Name == UpDirRecord.Name) return;
  if (IsFolder(Record)) return MoveFolder(Record);
  const std::string Folder = FPath;
  const std::string Name = FullFileName(Record);
  std::string Destination = FTargetPath + Name;
  if (!QueryName("Переместить " + Quoted(Name) + " в:", Destination)) return;
  if (RenameItem(Record, Folder, Destination)) ReadDirectory();
}

void TfrFilePanel::lvFilesEditing(int Row, bool& AllowEdit) {
  AllowEdit = false;
  TFileRecord Record;
  GetItemRecord(Row, Record);
  if (Record.Name == UpDirRecord.Name) return;
  const std::string Folder = FPath;
  const std::string Name = FullFileName(Record);
  std::string Text = Name;
  if (!QueryName("Переименовать " + Quoted(Name) + " в:", Text)) return;
  if (RenameItem(Record, Folder, Text)) ReadDirectory();
}

// Nothing happens for an empty name or one that ends in a backslash. A last
// name that starts with a dot is an ordinary hidden name, renamed like any.
// On success the cursor note is left for the caller's reload, which follows.
bool TfrFilePanel::RenameItem(const TFileRecord& Record, const std::string& Folder, const std::string& NewName) {
  std::string Destination;
  if (!InFolder(Folder, NewName, Destination)) {
    ShowError(FileErrorText(foCopyFailed));
    return false;
  }
  const std::string LastName = ExtractFileName(Destination);
  if (LastName.empty()) return false;
  const std::string Source = Folder + FullFileName(Record);
  // A rename is instant and shows nothing; a move to another file system is
  // a copy, and its window comes up once the data is being written.
  auto Progress = std::make_shared<TProgress>();
  ShowAnyMessage("Перемещение...", "Перемещается " + Quoted(Source) + " в " + Quoted(Destination), Progress, true);
  int32_t Result = MoveOneFile(Source, Destination, Progress);
  HideAnyMessage();
  if (Result == foCancelled) return false;
  if (Result < 0) {
    ShowError(FileErrorText(Result));
    return false;
  }
  // Out of a trash's files/ is a restore: the entry's info goes.
  if (std::string Native;
      Destination.compare(0, Destination.find_last_of('\\') + 1, Folder) != 0 && WinToNative(Source, Native))
    ForgetTrashed({Native});
  TellOther(Source);
  TellOther(Destination);
  if (IsFolder(Record)) {
    NoteCursor(true, LastName, {});
  } else {
    std::string Name, Ext;
    SplitFileName(LastName, Name, Ext);
    NoteCursor(false, Name, Ext);
  }
  return true;
}

void TfrFilePanel::MakeFolder() {
  const std::string Folder = FPath;
  std::string Text = LastQueryName;
  if (!QueryName("Создать папку:", Text) || Text.empty()) return;
  std::string Made;
  int32_t Result = InFolder(Folder, Text, Made) ? CreateFolder(Made) : foFileFailed;
  if (Result != 0) {
    ShowError(FileErrorText(Result));
    return;
  }
  TellOther(Made);
  NoteCursor(true, Text, {});
  ReadDirectory();
}

int32_t TfrFilePanel::DeleteRecord(const TFileRecord& Record) { return DeleteRecord(Record, FPath); }

int32_t TfrFilePanel::DeleteRecord(const TFileRecord& Record, const std::string& Folder) {
  if (Record.Name == "..") return foFileFailed;
  if (IsFolder(Record)) return RemoveFolder(Folder + Record.Name);
  return DeleteOneFile(Folder + FullFileName(Record));
}

void TfrFilePanel::MarkByMask(const std::string& Mask, bool Mark) {
  const TNameMask Matcher(Mask);
  for (int32_t Position = 0; Position < FFiles.Count; ++Position) {
    const TFileRecord Record = FilesItem(FFiles, Position);
    if (Matcher.Matches(FullFileName(Record))) FilesSetMarked(FFiles, Record.Index, Mark);
  }
  lvFiles->AllRowsChanged();
  UpdateStatus();
}

// ---- Keys ----

void TfrFilePanel::lvFilesKeyDown(uint16_t& Key, TShiftState Shift) {
  if (Searching()) {
    switch (Key) {
      case VK_SHIFT:
      case VK_CONTROL:
      case VK_MENU:
      case VK_CAPITAL: return;
      case VK_BACK: {
        std::string Text = SearchText();
        Text.resize(WithoutLastChar(Text).size());
        SearchFor(Text);
        return;
      }
      case VK_RETURN:
      case VK_ESCAPE: EndSearch(); return;
      default: EndSearch();   // and the key acts as usual
    }
  }
  const int Focused = lvFiles->ItemFocused();
  switch (Key) {
    case VK_BACK:
      if (Shift & ssCtrl) btDirRootClick();
      else btDirUpClick();
      break;
    case VK_RETURN: lvFilesDblClick(); break;
    case VK_SPACE:
    case VK_INSERT: ToggleMark(Focused); break;
    case VK_LEFT:
      if (lvFiles->RowCount() > 0) FocusRow(0);
      break;
    case VK_RIGHT:
      if (lvFiles->RowCount() > 0) FocusRow(lvFiles->RowCount() - 1);
      break;
    case VK_DELETE:
      if (Shift & ssShift) DeleteForGood();
      else DeleteCurrent();
      break;
    case VK_F8: DeleteCurrent(); break;
    case VK_ADD:
    case VK_SUBTRACT: {
      std::string Mask = "*.*";
      if (QueryName(Key == VK_ADD ? "Выделить файлы:" : "Снять выделение:", Mask)) MarkByMask(Mask, Key == VK_ADD);
      break;
    }
    case VK_F2: {
      bool Allow = false;
      lvFilesEditing(Focused, Allow);
      break;
    }
    case VK_F3: EditCurrent(); break;
    case VK_F4:
      if (Shift & ssShift) {
        std::string Text = LastQueryName;
        if (QueryName("Редактировать файл:", Text)) RunProgram(FPath, cEditor, TypedFileArgument(Text));
      } else {
        EditCurrent();
      }
      break;
    case VK_F5: CopyCurrent(); break;
    case VK_F6: MoveCurrent(); break;
    case VK_F7: MakeFolder(); break;
    case VK_F10:
      if (Shift & ssShift) ShowPanelMenu();
      break;
    case VK_APPS: ShowPanelMenu(); break;
    case 'R':
      if (Shift & ssCtrl) bbRefreshClick();
      break;
    case 'S':
      if (Shift & ssCtrl) StartSearch();
      break;
    default: break;
  }
}

// Space and the keypad's operators are keys of the panel; the rest of what
// is typed starts a command line, or goes on with a search.
bool TfrFilePanel::lvFilesTyped(const std::string& Text, uint16_t Key) {
  if (Searching()) {
    if (!SearchFor(SearchText() + Text)) MessageBeep(MB_OK);
    return true;
  }
  switch (Key) {
    case VK_SPACE:
    case VK_ADD:
    case VK_SUBTRACT:
    case VK_MULTIPLY:
    case VK_DIVIDE: return false;
    default: break;
  }
  if (!OnTyped) return false;
  OnTyped(Text);
  return true;
}

// ---- Keyboard menus and search ----

void TfrFilePanel::ShowPanelMenu() {
  std::vector<TMenuItem> Items = {{"Сортировать по имени"}, {"Сортировать по типу"}, {"Сортировать по размеру"},
                                  {"Сортировать по дате"},  {"Сортировать по атрибутам"}, {""}, {"Обновить"}};
  Items[FSortColumn].Checked = true;
  int X = 0, Y = 0;
  lvFiles->CursorPoint(X, Y);
  const int Chosen = PopupMenu(lvFiles, X, Y, Items);
  if (Chosen >= 0 && Chosen < colCount) lvFilesColumnClick(Chosen);
  else if (Chosen == static_cast<int>(Items.size()) - 1) bbRefreshClick();
}

void TfrFilePanel::OpenDriveList() {
  EndSearch();
  Activate();
  dcbxDrive->OpenList();
}

bool TfrFilePanel::Searching() const { return edSearch->isVisible(); }

std::string TfrFilePanel::SearchText() const { return edSearch->Text(); }

void TfrFilePanel::StartSearch() {
  edSearch->SetText("");
  PlaceSearch();
  edSearch->show();
  edSearch->raise();
}

void TfrFilePanel::EndSearch() {
  if (!Searching()) return;
  edSearch->hide();
  edSearch->SetText("");
}

// The first entry in the shown order whose name starts with Text; false,
// and nothing moves, when none does. No text leaves the cursor where it is.
bool TfrFilePanel::SearchFor(const std::string& Text) {
  int32_t Position = Text.empty() ? FFiles.Count : 0;
  while (Position < FFiles.Count && !StartsTextFolded(FullFileName(FilesItem(FFiles, Position)), Text)) ++Position;
  if (!Text.empty() && Position == FFiles.Count) return false;
  edSearch->SetText(Text);
  if (Position < FFiles.Count) FocusRow(Position + (FIsRoot ? 0 : 1));
  return true;
}

void TfrFilePanel::PlaceSearch() {
  const QRect List = lvFiles->geometry();
  const int Height = edSearch->sizeHint().height();
  edSearch->setGeometry(List.left(), List.bottom() + 1 - Height, std::min(List.width(), 200), Height);
}

void TfrFilePanel::resizeEvent(QResizeEvent* Event) {
  QWidget::resizeEvent(Event);
  if (Searching()) PlaceSearch();
}
