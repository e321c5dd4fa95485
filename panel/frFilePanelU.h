#pragma once
// The file panel: one directory of one drive as a five-column table, with a
// drive line above and a totals line below. The main window holds two and
// lends both its file list box, its image list and its two labels; a panel
// knows its partner only through what it was handed at set-up: its
// Deactivate and its FollowChange. Each panel's follower watches the folder
// it shows and brings the records up to date with what changes there; the
// panel keeps the rows, the cursor and the marks across the refresh.

#include "files/FileList.h"
#include "panel/Columns.h"
#include "panel/FolderFollower.h"
#include "platform/Keys.h"
#include "platform/Listing.h"

#include <vector>

#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>

class TPanel;
class TLabel;
class TEdit;
class TButton;
class TListView;
class TDriveComboBox;
class TFileListBox;
class TImageList;
struct TListRow;
struct TTreePair;
struct TTrashPlace;
struct TTreeOutcome;

class TfrFilePanel : public QWidget {
  Q_OBJECT
 public:
  explicit TfrFilePanel(QWidget* Parent = nullptr);
  ~TfrFilePanel() override;

  TPanel* pnDrives;
  TPanel* pnDriveInfo;
  TLabel* lbCurrentPath;
  TListView* lvFiles;
  TPanel* pnFilesInfo;
  TDriveComboBox* dcbxDrive;
  TButton* btDirRoot;
  TButton* btDirUp;
  TLabel* lbDriveInfo;
  TButton* bbRefresh;
  TEdit* edSearch;   // the quick search's text, over the foot of the list

  // Characters typed in the list that are no key of the panel: the main
  // window's command line takes them.
  std::function<void(const std::string& Text)> OnTyped;

  // The other panel's FollowChange, handed over at set-up.
  using TFollowOther = std::function<void(const std::string& Folder, const std::string& Entry)>;
  using TPartnerListing = std::function<const TFiles*(const std::string& Path, TFolderState& ReadFrom)>;

  // Set-up, activation, drives.
  // PartnerListing gives the other panel's list when that panel has read the
  // folder of the given path, null otherwise, with the folder's state before
  // it was read: the first reload takes it instead of reading the folder a
  // second time, and follows what changed since. The panel lists the
  // remembered folder of StartDrive (C: but for a folder given on the
  // command line).
  void Init(TFileListBox* FileListBox, const TImageList* Images, std::function<void()> DeactivateOther,
            TLabel* PathLabel, TLabel* ItemLabel,
            TPartnerListing PartnerListing = {}, char StartDrive = 'C', TFollowOther FollowOther = nullptr);
  void Done();
  // The name a screen reader gives the panel's list ("Левая панель").
  void SetPanelName(const std::string& Name);
  void Activate();
  void Deactivate();
  void UpdateInfoLabels();
  void SelectDrive(char Letter);
  void CheckPath();

  // Loading and display.
  void ReadDirectory();
  void SortFiles();
  bool FillList();   // false: no room for the rows, and the records dropped
  void AddListItem(const TFileRecord& Record, TListRow& Row) const;
  void GetItemRecord(int Row, TFileRecord& Record) const;   // Row -1: none
  void UpdateStatus();
  bool ToggleMark(int Row);
  void RestoreCursor();
  void bbRefreshClick();
  // The menu of the panel's own commands, at the cursor row.
  void ShowPanelMenu();
  // The drive list opened from the keyboard; the panel becomes the active one.
  void OpenDriveList();

  // Quick search: each character typed moves the cursor to the first entry
  // whose name starts with the text so far; a character that matches no
  // name is refused with a beep. Any other key but Backspace ends it.
  void StartSearch();
  void EndSearch();
  bool Searching() const;
  std::string SearchText() const;

  // Navigation.
  void ChangeDirectory(const std::string& NewPath);
  void lvFilesDblClick();
  void btDirUpClick();
  void btDirRootClick();

  // File commands.
  void EditCurrent();
  void CopyCurrent();
  void MoveCurrent();
  void MakeFolder();
  // F8, Delete and the button: the focused entry or the marked set into
  // the desktop's trash. Shift+Delete: deleted for good.
  void DeleteCurrent();
  void DeleteForGood();
  void lvFilesEditing(int Row, bool& AllowEdit);
  // The entry is the record taken from its row, in Folder, before any
  // question was asked: rows may change while a dialog is open.
  bool RenameItem(const TFileRecord& Record, const std::string& Folder, const std::string& NewName);
  int32_t DeleteRecord(const TFileRecord& Record);
  int32_t DeleteRecord(const TFileRecord& Record, const std::string& Folder);
  // Marks (Mark) or unmarks every entry whose whole name matches the mask.
  void MarkByMask(const std::string& Mask, bool Mark);
  // The marked set, folders whole: F5, F6 and F8 act on it when any entry is
  // marked.
  int32_t MarkedCount() const;
  void CopyMarked();
  void MoveMarked();
  // A marked or focused entry with its full native name, taken before any dialog.
  struct TTreeEntry {
    TFileRecord Record;
    std::string Native;
  };

  // Following the disk. The other panel's command changed Entry, a full
  // Windows path, in Folder (with its backslash): this panel brings itself
  // up to date when it shows Folder or a folder inside Entry.
  void FollowChange(const std::string& Folder, const std::string& Entry);
  bool Watching() const { return FFollower.Watching(); }
  // Nothing the watch reported waits to be shown.
  bool FollowerSettled() const { return FFollower.Settled(); }

  // Event handlers.
  void dcbxDriveChange();
  void lbCurrentPathClick();
  void lvFilesEnter();
  void lvFilesExit();
  void lvFilesChange();
  void lvFilesColumnClick(int Column);
  void lvFilesColumnRightClick(int Column);
  void lvFilesKeyDown(uint16_t& Key, TShiftState Shift);
  bool lvFilesTyped(const std::string& Text, uint16_t Key);

  // Read access for the main window and tests.
  bool Active() const { return FActive; }
  const std::string& Path() const { return FPath; }
  const std::string& TargetPath() const { return FTargetPath; }
  char DriveLetter() const { return FDrive; }
  bool IsRoot() const { return FIsRoot; }
  int SortColumn() const { return FSortColumn; }
  bool SortAscending() const { return FSortAscending; }
  const TFiles& Files() const { return FFiles; }
  // The list when it is the listing of Path that the last reload read, null
  // otherwise; ReadFrom is the folder's state before it was read.
  const TFiles* ListingOf(const std::string& Path, TFolderState& ReadFrom) const;

 protected:
  void resizeEvent(QResizeEvent* Event) override;

 private:
  bool SearchFor(const std::string& Text);
  void PlaceSearch();
  std::string EntryPath(const TFileRecord& Record) const;
  bool InPanelFolder(const std::string& Typed, std::string& Path) const { return InFolder(FPath, Typed, Path); }
  static bool InFolder(const std::string& Folder, const std::string& Typed, std::string& Path);
  std::string TypedFileArgument(const std::string& Text) const;
  void ShowError(const std::string& Text) const;
  // Whole folders, and the steps that the set commands share.
  void CopyFolder(const TFileRecord& Record);
  void MoveFolder(const TFileRecord& Record);
  // Asks where a folder goes and gives its source and destination, native
  // too; false when the user declined or the names could not be taken.
  bool AskFolderDestination(const TFileRecord& Record, const std::string& Question, std::string& Source,
                            std::string& Destination, TTreePair& Pair);
  void DeleteFolder(const TFileRecord& Record, const std::string& Native);
  // The entries a delete acts on: the marked set (Set), else the focused
  // entry, in Folder (the panel's, as it was then); false when there is none.
  bool TakeDeleted(std::vector<TTreeEntry>& Entries, bool& Set, std::string& Folder) const;
  void TrashTaken(const std::vector<TTreeEntry>& Entries, bool Set, const std::string& Folder,
                  const TTrashPlace& Trash);
  void DeleteTakenForGood(const std::vector<TTreeEntry>& Entries, bool Set, const std::string& Folder);
  static std::string NotEmptyQuestion(const std::string& Name);
  bool TakeMarked(std::vector<TTreeEntry>& Entries) const;
  bool QueryTreeFolder(const std::string& Prompt, std::string& Folder, std::string& Native) const;
  bool RefuseIntoItself(const std::vector<TTreeEntry>& Entries, const std::vector<TTreePair>& Pairs,
                        const std::string& Verb) const;
  std::string ShownPath(const std::string& Native) const;
  void FinishTrees(const std::vector<TTreeEntry>& Entries, bool Ended, const std::vector<TTreeOutcome>& Outcomes,
                   int32_t FailCode, bool Single, bool Beep, const TFileRecord* Cursor);
  void ShowListing();
  void MoveToNearestFolder();
  // A reload the follower asked for: nothing the user did.
  void ReloadByItself();
  void LoadDirectory(bool TakePartner);
  bool LoadListing(bool TakePartner);
  void FocusRow(int Row);
  // The slot of a row's entry; -1 for the up-directory row or none.
  int32_t SlotAtRow(int Row) const;
  // The row that shows a slot; -1 when none does.
  int RowOfSlot(int32_t Slot) const;
  // The next reload puts the cursor on this entry; a name is all that lasts
  // across a reload.
  void NoteCursor(bool Folder, const std::string& Name, const std::string& Ext);
  void NoteCursor(const TFileRecord& Record);
  void ForgetCursor();
  // The marked entries by kind and whole name, for a reload to mark again.
  static std::string EntryKeyOf(const TFileRecord& Record);
  std::unordered_set<std::string> MarkedEntries() const;
  void MarkEntries(const std::unordered_set<std::string>& Keys);

  bool ShownFolder(std::string& Native) const;
  void ApplyRefresh(TRefresh& Refresh);
  void TellOther(const std::string& EntryPath) const;
  void TellOther(const std::vector<TTreePair>& Pairs, bool Sources) const;

  TFiles FFiles;
  bool FInitialized = false;
  bool FCursorFolder = false;
  std::string FCursorName;   // the record's Name, without brackets
  std::string FCursorExt;
  TFileListBox* FFileListBox = nullptr;
  std::string FPath;
  std::string FListedPath;   // FPath of the listing the rows show
  bool FListingRead = false; // the rows are a listing read, not a failure shown empty
  TFolderState FListedFrom;  // the folder's state before the listing the rows show was read
  TPartnerListing FPartnerListing;
  char FDrive = 0;
  bool FIsRoot = false;
  TColumn FSortColumn = colName;
  bool FSortAscending = false;
  bool FActive = false;
  bool FByItself = false;    // the reload running is the follower's
  std::string FTargetPath;
  std::function<void()> FDeactivateOther;
  TLabel* FPathLabel = nullptr;
  TLabel* FItemLabel = nullptr;

  TFollowOther FFollowOther;
  // Last: it is gone before the records it follows.
  TFolderFollower FFollower;
};
