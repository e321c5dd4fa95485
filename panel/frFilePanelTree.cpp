// The panel's commands on the marked set and on whole folders: copy, move
// and delete of many entries at once, run in a worker with one progress
// window, and one report at the end.

#include "panel/frFilePanelU.h"

#include "dialogs/fmAnyMessageU.h"
#include "dialogs/fmNameQueryU.h"
#include "files/FileOps.h"
#include "files/StrConsts.h"
#include "files/TreeOps.h"
#include "platform/Drives.h"
#include "platform/ListView.h"
#include "platform/MessageBox.h"
#include "platform/RunTime.h"
#include "platform/Trash.h"
#include "platform/Worker.h"

#include <cerrno>
#include <memory>
#include <new>

namespace {

const char* const cCaptionWarning = "Предупреждение";
// More lines than this would not fit on a screen; the rest are counted.
constexpr size_t cReportLines = 20;

std::string Quoted(const std::string& Text) { return "\"" + Text + "\""; }

std::string NativeFolderOf(const std::string& Path) {
  const auto Slash = Path.find_last_of('/');
  if (Slash == std::string::npos) return ".";
  return Slash == 0 ? "/" : Path.substr(0, Slash);
}

std::string NativeNameOf(const std::string& Path) { return Path.substr(Path.find_last_of('/') + 1); }

std::string Marked(size_t Count) { return "отмеченные (" + std::to_string(Count) + ")"; }

// A delete for good is asked for by name, No the default.
bool ForGoodConfirmed(const std::string& What) {
  return ApplicationMessageBox("Удалить безвозвратно " + What + "?", cCaptionWarning,
                               MB_ICONQUESTION | MB_YESNO | MB_DEFBUTTON2) == IDYES;
}

// Runs Work as a job while the progress window follows it. False when a
// cancel gave up the work while it only read: its outcomes are then
// unknown. Work that failed as a whole (no memory) fails every entry.
template <class TWork>
bool RunTrees(const std::string& Caption, const std::string& Text, bool WhenWriting, TWork Work,
              const std::vector<TfrFilePanel::TTreeEntry>& Entries, std::vector<TTreeOutcome>& Outcomes) {
  using TOutcomes = std::vector<TTreeOutcome>;
  int Error = ENOMEM;
  std::shared_ptr<TJobOf<TOutcomes>> Job;
  try {
    auto Progress = std::make_shared<TProgress>();
    Job = MakeJob<TOutcomes>([Work](TJobOf<TOutcomes>& Self) { Self.Outcome = Work(*Self.Progress()); }, Progress);
    ShowAnyMessage(Caption, Text, Progress, WhenWriting);
    Error = RunInWorker(Job);
    HideAnyMessage();
  } catch (const std::bad_alloc&) {
  }
  if (Error == ECANCELED) return false;
  if (Error == 0 && Job->Outcome.size() == Entries.size()) {
    Outcomes = std::move(Job->Outcome);
    return true;
  }
  // No outcomes at all: there was no room even for them.
  if (Error == 0) Error = ENOMEM;
  Outcomes.assign(Entries.size(), TTreeOutcome());
  for (size_t I = 0; I < Entries.size(); ++I)
    Outcomes[I].Problems.push_back({Entries[I].Native, TTreeProblem::tpFailed, Error});
  return true;
}

}  // namespace

int32_t TfrFilePanel::MarkedCount() const {
  const TFilesTotals Totals = FilesTotals(FFiles);
  return Totals.MarkedFiles + Totals.MarkedFolders;
}

// The marked records in display order, each with its full native name,
// taken before any dialog: rows may change while a question is open.
bool TfrFilePanel::TakeMarked(std::vector<TTreeEntry>& Entries) const {
  Entries.clear();
  for (int32_t Position = 0; Position < FFiles.Count; ++Position) {
    TTreeEntry Entry;
    Entry.Record = FilesItem(FFiles, Position);
    if (!Entry.Record.Marked) continue;
    if (!WinToNative(EntryPath(Entry.Record), Entry.Native)) {
      ShowError(FileErrorText(foCopyFailed));
      return false;
    }
    Entries.push_back(std::move(Entry));
  }
  return !Entries.empty();
}

// The folder a set goes to: the other panel's folder to start with; a bare
// name is taken in this panel's folder.
bool TfrFilePanel::QueryTreeFolder(const std::string& Prompt, std::string& Folder, std::string& Native) const {
  std::string Text = FTargetPath;
  if (!QueryName(Prompt, Text)) return false;
  if (!InPanelFolder(Text, Folder) || !DirectoryExists(Folder) || !WinToNative(Folder, Native)) {
    ShowError(FileErrorText(foCopyFailed));
    return false;
  }
  return true;
}

// A folder into itself or into one of its own subfolders is refused before
// anything is written.
bool TfrFilePanel::RefuseIntoItself(const std::vector<TTreeEntry>& Entries, const std::vector<TTreePair>& Pairs,
                                    const std::string& Verb) const {
  for (size_t I = 0; I < Pairs.size(); ++I)
    if (IsInsideTree(Pairs[I].Source, NativeFolderOf(Pairs[I].Destination))) {
      ShowError("Нельзя " + Verb + " папку " + Quoted(FullFileName(Entries[I].Record)) + " в саму себя");
      return true;
    }
  return false;
}

// An entry inside a tree as the user knows it: its path from this panel's
// folder.
std::string TfrFilePanel::ShownPath(const std::string& Native) const {
  std::string Folder;
  std::string Relative = Native;
  if (WinToNative(FPath, Folder)) {
    while (!Folder.empty() && Folder.back() == '/') Folder.pop_back();   // a root is the empty prefix
    if (Native.size() > Folder.size() + 1 && Native.compare(0, Folder.size(), Folder) == 0 && Native[Folder.size()] == '/')
      Relative = Native.substr(Folder.size() + 1);
  }
  std::string Shown;
  for (size_t Begin = 0;;) {
    const size_t End = Relative.find('/', Begin);
    Shown += NativeNameToWin(std::string_view(Relative).substr(Begin, End == std::string::npos ? End : End - Begin));
    if (End == std::string::npos) break;
    Shown += '\\';
    Begin = End + 1;
  }
  return Shown;
}

// The end of a tree command. The entry under the cursor refused at its top
// (taken, or failed) is told with the code's text and nothing reloads, as
// for one file; anything else, a reason of the destination's own among it,
// gives one report of every entry not done and a reload. The marks are
// those the command found, less those of the entries done: a cancel or a
// failure never marks anything. Beep: the set commands beep when all went
// well, as a copy does.
void TfrFilePanel::FinishTrees(const std::vector<TTreeEntry>& Entries, bool Ended,
                               const std::vector<TTreeOutcome>& Outcomes, int32_t FailCode, bool Single, bool Beep,
                               const TFileRecord* Cursor) {
  if (Ended && Single && Outcomes[0].Problems.size() == 1 &&
      Outcomes[0].Problems[0].Path == Entries[0].Native &&
      (Outcomes[0].Problems[0].Kind == TTreeProblem::tpExists || Outcomes[0].Problems[0].Kind == TTreeProblem::tpFailed ||
       Outcomes[0].Problems[0].Kind == TTreeProblem::tpIntoItself)) {
    ShowError(FileErrorText(Outcomes[0].Problems[0].Kind == TTreeProblem::tpExists ? foExists : FailCode));
    return;
  }
  bool AllDone = true;
  std::vector<std::string> Lines;
  size_t Problems = 0;
  for (size_t I = 0; I < Entries.size(); ++I) {
    if (!Ended || !Outcomes[I].Done) AllDone = false;
    if (!Ended) continue;
    for (const TTreeProblem& P : Outcomes[I].Problems) {
      if (++Problems > cReportLines) continue;
      Lines.push_back(Quoted(ShownPath(P.Path)) + " — " + ProblemText(P, FailCode));
    }
  }
  if (Problems > cReportLines) Lines.push_back("и ещё " + std::to_string(Problems - cReportLines));
  if (AllDone && Beep) MessageBeep(MB_OK);
  if (!Lines.empty()) {
    std::string Text;
    for (const std::string& Line : Lines) Text += (Text.empty() ? "" : "\n") + Line;
    ShowError(Text);
  }
  // Taken after the report: the rows may have followed the disk meanwhile.
  std::unordered_set<std::string> Marks = MarkedEntries();
  if (Ended)
    for (size_t I = 0; I < Entries.size(); ++I)
      if (Outcomes[I].Done) Marks.erase(EntryKeyOf(Entries[I].Record));
  if (Cursor) NoteCursor(*Cursor);
  else ForgetCursor();
  ReadDirectory();
  MarkEntries(Marks);
}

namespace {

std::vector<TTreePair> PairsInto(const std::vector<TfrFilePanel::TTreeEntry>& Entries, const std::string& Folder) {
  std::vector<TTreePair> Pairs;
  const std::string Base = Folder.size() > 1 && Folder.back() == '/' ? Folder : Folder + "/";
  for (const auto& Entry : Entries) Pairs.push_back({Entry.Native, Base + NativeNameOf(Entry.Native)});
  return Pairs;
}

// Entries moved out of a trash's files/ have been put back: their info
// files go, as a restore's do.
void ForgetMovedOut(const std::vector<TTreePair>& Pairs, bool Ended, const std::vector<TTreeOutcome>& Outcomes) {
  if (!Ended) return;
  std::vector<std::string> Out;
  for (size_t I = 0; I < Pairs.size(); ++I)
    if (Outcomes[I].Done && NativeFolderOf(Pairs[I].Destination) != NativeFolderOf(Pairs[I].Source))
      Out.push_back(Pairs[I].Source);
  ForgetTrashed(Out);
}

}  // namespace

void TfrFilePanel::CopyMarked() {
  std::vector<TTreeEntry> Entries;
  if (!TakeMarked(Entries)) return;
  std::string Folder, Native;
  if (!QueryTreeFolder("Скопировать " + Marked(Entries.size()) + " в:", Folder, Native)) return;
  const std::vector<TTreePair> Pairs = PairsInto(Entries, Native);
  if (RefuseIntoItself(Entries, Pairs, "скопировать")) return;
  std::vector<TTreeOutcome> Outcomes;
  const bool Ended = RunTrees("Копирование...", "Копируются " + Marked(Entries.size()) + " в " + Quoted(Folder), false,
                              [Pairs](TProgress& P) { return CopyEntries(Pairs, P); }, Entries, Outcomes);
  TellOther(Pairs, false);
  FinishTrees(Entries, Ended, Outcomes, foCopyFailed, false, true, &Entries[0].Record);
}

void TfrFilePanel::MoveMarked() {
  std::vector<TTreeEntry> Entries;
  if (!TakeMarked(Entries)) return;
  std::string Folder, Native;
  if (!QueryTreeFolder("Переместить " + Marked(Entries.size()) + " в:", Folder, Native)) return;
  const std::vector<TTreePair> Pairs = PairsInto(Entries, Native);
  if (RefuseIntoItself(Entries, Pairs, "переместить")) return;
  std::vector<TTreeOutcome> Outcomes;
  const bool Ended = RunTrees("Перемещение...", "Перемещаются " + Marked(Entries.size()) + " в " + Quoted(Folder),
                              true, [Pairs](TProgress& P) { return MoveEntries(Pairs, P); }, Entries, Outcomes);
  ForgetMovedOut(Pairs, Ended, Outcomes);
  TellOther(Pairs, true);
  FinishTrees(Entries, Ended, Outcomes, foCopyFailed, false, true, &Entries[0].Record);
}

bool TfrFilePanel::TakeDeleted(std::vector<TTreeEntry>& Entries, bool& Set, std::string& Folder) const {
  Folder = FPath;
  Set = MarkedCount() > 0;
  if (Set) return TakeMarked(Entries);
  TTreeEntry Entry;
  GetItemRecord(lvFiles->ItemFocused(), Entry.Record);
  if (Entry.Record.Name.empty() || Entry.Record.Name == "..") return false;
  if (!WinToNative(EntryPath(Entry.Record), Entry.Native)) {
    ShowError(FileErrorText(foFileFailed));
    return false;
  }
  Entries = {std::move(Entry)};
  return true;
}

// The question of old, then the trash. What is in a trash already can only
// go for good, and so can what is on a volume without one, each only on the
// user's word, No the default.
void TfrFilePanel::DeleteCurrent() {
  std::vector<TTreeEntry> Entries;
  bool Set = false;
  std::string Folder;
  if (!TakeDeleted(Entries, Set, Folder)) return;
  const std::string What = Set ? Marked(Entries.size()) : Quoted(FullFileName(Entries[0].Record));
  if (IsTrashed(Entries[0].Native)) {
    if (ForGoodConfirmed(What)) DeleteTakenForGood(Entries, Set, Folder);
    return;
  }
  if (ApplicationMessageBox("Вы действительно хотите удалить " + What + "?", cCaptionWarning,
                            MB_ICONQUESTION | MB_YESNO) == IDNO)
    return;
  TTrashPlace Trash;
  if (!FindTrash(NativeFolderOf(Entries[0].Native), Trash)) {
    if (ApplicationMessageBox("Корзина на этом диске недоступна. Удалить безвозвратно?", cCaptionWarning,
                              MB_ICONQUESTION | MB_YESNO | MB_DEFBUTTON2) == IDYES)
      DeleteTakenForGood(Entries, Set, Folder);
    return;
  }
  TrashTaken(Entries, Set, Folder, Trash);
}

// Shift+Delete: for good, after its own question, No the default.
void TfrFilePanel::DeleteForGood() {
  std::vector<TTreeEntry> Entries;
  bool Set = false;
  std::string Folder;
  if (!TakeDeleted(Entries, Set, Folder)) return;
  if (ForGoodConfirmed(Set ? Marked(Entries.size()) : Quoted(FullFileName(Entries[0].Record))))
    DeleteTakenForGood(Entries, Set, Folder);
}

// Nothing is lost in the trash: no second question for a folder with
// contents. A set shows its window once it goes past its first entry.
void TfrFilePanel::TrashTaken(const std::vector<TTreeEntry>& Entries, bool Set, const std::string& Folder,
                              const TTrashPlace& Trash) {
  // The entry under the cursor is the one its row shows: a file that became
  // a folder meanwhile is not the one the user meant.
  if (!Set && IsFolder(Entries[0].Record) != DirectoryExists(Folder + FullFileName(Entries[0].Record))) {
    ShowError(FileErrorText(foMissing));
    return;
  }
  std::vector<std::string> Natives;
  for (const TTreeEntry& Entry : Entries) Natives.push_back(Entry.Native);
  auto Trashed = std::make_shared<std::vector<std::string>>();
  std::vector<TTreeOutcome> Outcomes;
  const std::string Text = Set ? "Удаляются " + Marked(Entries.size())
                               : (IsFolder(Entries[0].Record) ? "Удаляется папка " : "Удаляется ") +
                                     Quoted(Folder + FullFileName(Entries[0].Record));
  const bool Ended = RunTrees("Удаление...", Text, true,
                              [Trash, Natives, Trashed](TProgress& P) {
                                return TrashEntries(Trash, Natives, P, Trashed.get());
                              },
                              Entries, Outcomes);
  // The other panel sees each entry leave, and arrive in the trash.
  std::vector<TTreePair> Moved;
  for (size_t I = 0; I < Natives.size(); ++I)
    Moved.push_back({Natives[I], Ended && I < Trashed->size() ? (*Trashed)[I] : std::string()});
  TellOther(Moved, true);
  const bool Missing = !Set && Ended && !Outcomes[0].Done && !Outcomes[0].Problems.empty() &&
                       Outcomes[0].Problems[0].Error == ENOENT;
  FinishTrees(Entries, Ended, Outcomes, Missing ? foMissing : foFileFailed, !Set, Set, nullptr);
}

// For good, as a delete always was: one question more, once, for folders
// with contents, No its default; No leaves everything as it is.
void TfrFilePanel::DeleteTakenForGood(const std::vector<TTreeEntry>& Entries, bool Set, const std::string& Folder) {
  if (!Set) {
    const TTreeEntry& Entry = Entries[0];
    if (IsFolder(Entry.Record) && IsFolderWithContents(Entry.Native)) return DeleteFolder(Entry.Record, Entry.Native);
    if (const int32_t Result = DeleteRecord(Entry.Record, Folder); Result != 0) {
      ShowError(FileErrorText(Result));
      return;
    }
    ForgetTrashed({Entry.Native});
    TellOther(Folder + FullFileName(Entry.Record));
    ReadDirectory();
    return;
  }
  std::vector<const TTreeEntry*> Full;
  for (const TTreeEntry& Entry : Entries)
    if (IsFolder(Entry.Record) && IsFolderWithContents(Entry.Native)) Full.push_back(&Entry);
  if (!Full.empty()) {
    const std::string Again = Full.size() == 1 ? NotEmptyQuestion(FullFileName(Full[0]->Record))
                                               : "Отмеченные папки (" + std::to_string(Full.size()) +
                                                     ") не пусты. Удалить их со всем содержимым?";
    if (ApplicationMessageBox(Again, cCaptionWarning, MB_ICONQUESTION | MB_YESNO | MB_DEFBUTTON2) != IDYES) return;
  }
  std::vector<std::string> Natives;
  for (const TTreeEntry& Entry : Entries) Natives.push_back(Entry.Native);
  std::vector<TTreeOutcome> Outcomes;
  const bool Ended = RunTrees("Удаление...", "Удаляются " + Marked(Entries.size()), false,
                              [Natives](TProgress& P) { return DeleteEntries(Natives, P); }, Entries, Outcomes);
  if (Ended) {
    std::vector<std::string> Gone;
    for (size_t I = 0; I < Natives.size(); ++I)
      if (Outcomes[I].Done) Gone.push_back(Natives[I]);
    ForgetTrashed(Gone);
  }
  std::vector<TTreePair> Gone;
  for (const std::string& Native : Natives) Gone.push_back({Native, {}});
  TellOther(Gone, true);
  FinishTrees(Entries, Ended, Outcomes, foFileFailed, false, true, nullptr);
}

std::string TfrFilePanel::NotEmptyQuestion(const std::string& Name) {
  return "Папка " + Quoted(Name) + " не пуста. Удалить её со всем содержимым?";
}

bool TfrFilePanel::AskFolderDestination(const TFileRecord& Record, const std::string& Question, std::string& Source,
                                        std::string& Destination, TTreePair& Pair) {
  const std::string Folder = FPath;
  Source = EntryPath(Record);
  Destination = FTargetPath + FullFileName(Record);
  if (!QueryName(Question, Destination)) return false;
  if (!InFolder(Folder, Destination, Destination) || !WinToNative(Source, Pair.Source) ||
      !WinToNative(Destination, Pair.Destination)) {
    ShowError(FileErrorText(foCopyFailed));
    return false;
  }
  return true;
}

// F5 on a folder: the folder and everything in it, to a full name as for a file.
void TfrFilePanel::CopyFolder(const TFileRecord& Record) {
  std::string Source, Destination;
  TTreePair Pair;
  if (!AskFolderDestination(Record, "Скопировать папку " + Quoted(FullFileName(Record)) + " в:", Source, Destination,
                            Pair))
    return;
  const std::vector<TTreeEntry> Entries = {{Record, Pair.Source}};
  const std::vector<TTreePair> Pairs = {Pair};
  if (RefuseIntoItself(Entries, Pairs, "скопировать")) return;
  std::vector<TTreeOutcome> Outcomes;
  const bool Ended =
      RunTrees("Копирование...", "Копируется папка " + Quoted(Source) + " в " + Quoted(Destination), false,
               [Pairs](TProgress& P) { return CopyEntries(Pairs, P); }, Entries, Outcomes);
  TellOther(Pairs, false);
  FinishTrees(Entries, Ended, Outcomes, foCopyFailed, true, true, &Record);
}

// F6 on a folder: one rename within a file system, the whole tree carried
// to another; the cursor follows the new name as a rename's does.
void TfrFilePanel::MoveFolder(const TFileRecord& Record) {
  std::string Source, Destination;
  TTreePair Pair;
  if (!AskFolderDestination(Record, "Переместить " + Quoted(FullFileName(Record)) + " в:", Source, Destination, Pair))
    return;
  const std::string LastName = ExtractFileName(Destination);
  if (LastName.empty()) return;
  const std::vector<TTreeEntry> Entries = {{Record, Pair.Source}};
  const std::vector<TTreePair> Pairs = {Pair};
  if (RefuseIntoItself(Entries, Pairs, "переместить")) return;
  std::vector<TTreeOutcome> Outcomes;
  const bool Ended =
      RunTrees("Перемещение...", "Перемещается " + Quoted(Source) + " в " + Quoted(Destination), true,
               [Pairs](TProgress& P) { return MoveEntries(Pairs, P); }, Entries, Outcomes);
  ForgetMovedOut(Pairs, Ended, Outcomes);
  TellOther(Pairs, true);
  TFileRecord Moved;
  Moved.Name = LastName;
  Moved.Attr = faDirectory;
  FinishTrees(Entries, Ended, Outcomes, foCopyFailed, true, false, &Moved);
}

// A folder with contents deleted for good, after the first question: a
// second one by name, No its default.
void TfrFilePanel::DeleteFolder(const TFileRecord& Record, const std::string& Native) {
  const std::string Name = FullFileName(Record);
  if (ApplicationMessageBox(NotEmptyQuestion(Name), cCaptionWarning, MB_ICONQUESTION | MB_YESNO | MB_DEFBUTTON2) !=
      IDYES)
    return;
  const std::vector<TTreeEntry> Entries = {{Record, Native}};
  const std::vector<std::string> Natives = {Native};
  std::vector<TTreeOutcome> Outcomes;
  const bool Ended = RunTrees("Удаление...", "Удаляется папка " + Quoted(EntryPath(Record)), false,
                              [Natives](TProgress& P) { return DeleteEntries(Natives, P); }, Entries, Outcomes);
  if (Ended && Outcomes[0].Done) ForgetTrashed({Native});
  TellOther({{Native, {}}}, true);
  FinishTrees(Entries, Ended, Outcomes, foFileFailed, true, false, nullptr);
}
