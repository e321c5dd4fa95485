#pragma once
// The panel's follower: it watches the folder a panel shows and keeps the
// panel's records up to date with it, without the user's reload. It keeps
// the names the watch reports, spaces its refreshes so that following a
// busy folder takes a fair share of one processor while no change shows
// later than 1.8 s after its report, re-reads just those names off the window's
// thread (the whole folder when they are not known, or so many that reading
// them costs more), merges them into the records shown and hands the result
// to the panel, which puts it in its rows. It watches before the panel
// lists: a report that arrives while the folder is read is only noted, and
// followed once the reload has ended, so that nothing made meanwhile is lost.
// The followers of one process know one another: a refresh that starts takes
// along every other follower of the same folder that has changes waiting,
// so two panels showing a busy folder pay for one read and one merge. Where
// the system gives no watch, the follower looks at the folder's own times
// every two seconds and reads it again when they moved.

#include "files/FileList.h"
#include "panel/Columns.h"
#include "platform/Background.h"
#include "platform/FolderWatch.h"
#include "platform/Listing.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

// A refresh's records: those shown, with the changed names read again, in
// the order of Sort.
struct TRefresh {
  TSortOrder Sort;
  std::shared_ptr<const TFileTable> From;   // the table merged into; null: the folder read whole
  std::vector<int32_t> Moved;               // From's slot -> slot in Files
  TFiles Files;
};

// What the panel lends its follower, once, at set-up.
struct TFollowedPanel {
  // The native folder whose listing the rows show; false when they show
  // none or the folder's drive is not ready.
  std::function<bool(std::string& Native)> Folder;
  std::function<TSortOrder()> Sort;
  // The table the rows show when changed names can be merged into it; null
  // when the folder is to be read whole.
  std::function<std::shared_ptr<const TFileTable>()> Table;
  // Puts the refreshed records in the rows and leaves the old ones in
  // Refresh.Files.
  std::function<void(TRefresh& Refresh)> Apply;
  // Reads the folder as the refresh button does: the folder is gone, or its
  // records could not be had.
  std::function<void()> Reload;
};

class TFolderFollower {
 public:
  explicit TFolderFollower(TFollowedPanel Panel);
  ~TFolderFollower();
  TFolderFollower(const TFolderFollower&) = delete;
  TFolderFollower& operator=(const TFolderFollower&) = delete;

  // A reload of the panel runs between these two (reloads may nest): what
  // is reported meanwhile is only noted, and no refresh starts.
  void ReloadStarts();
  void ReloadEnded();
  // Called just before the reload reads the native folder: the watch moves
  // there first, and the listing shows what was noted so far.
  void ListingStarts(const std::string& NativeDir);
  // The folder's state from which on, as ListingStarts left it, every
  // change is followed.
  const TFolderState& ListedFrom() const { return FListedFrom; }
  // The listing comes from another reader, who read the folder when it was
  // in this state: a change since then is followed after the reload.
  void ListedFrom(const TFolderState& ReadFrom) { FReadFrom = ReadFrom; FReadElsewhere = true; }
  // A command of the program changed the native entry of the folder shown
  // (empty: the folder as a whole); it shows at once, without spacing.
  void FollowCommand(const std::string& NativeName);
  // No watch and nothing noted; a refresh on its way is dropped.
  void Stop();

  bool Watching() const { return FWatch.Watching(); }
  // True while the panel puts a refresh in its rows.
  bool Applying() const { return FPhase == TPhase::Applying; }
  // Nothing noted and nothing on its way: the rows show what the watch has
  // reported.
  bool Settled() const;

 private:
  enum class TPhase : uint8_t { Idle, Reading, Applying };
  // What the notes ask for, each more than the one before.
  enum class TWanted : uint8_t { Nothing, Names, Whole, Reload };
  struct TRead;
  struct TShare;

  void Reported(bool FolderGone, const std::string& NativeName);
  void Note(const std::string& NativeName);
  size_t MostNames() const;
  void Forget();
  void Schedule(bool Now);
  int MsToNextRefresh() const;
  void StartRefresh();
  bool CanJoin(const std::string& Native) const;
  void ReloadGone();
  static void ReadChanges(TRead& Read);
  void EndRead(const std::shared_ptr<TRead>& Read);
  bool Deliver(TRead& Read, TShare& Share);
  void Orphaned();
  void GiveBack(const TRead& Read);
  void FreeOffThread(TFiles&& Old);
  void FollowWithoutWatch();
  void Poll();

  TFollowedPanel FPanel;
  TPhase FPhase = TPhase::Idle;
  TWanted FWanted = TWanted::Nothing;
  bool FNow = false;                          // what is noted shows without spacing
  std::chrono::steady_clock::time_point FNotedAt{};   // the oldest change noted and not yet read
  double FLastTookMs = 0;                     // the last refresh, from its start until it showed
  std::unordered_set<std::string> FNames;     // native; only while Names are wanted
  int FReloads = 0;                           // reloads running
  uint64_t FGeneration = 0;                   // a listing makes every read on its way stale
  std::string FWatched;                       // the folder the watch was last asked for
  TFolderState FListedFrom;                   // the folder when its watch took over
  TFolderState FReadFrom;                     // ... and when another reader read it
  bool FReadElsewhere = false;
  std::chrono::steady_clock::time_point FLastStartAt{};   // the last refresh this follower took part in
  double FLastStartCpuMs = 0;                 // ... and the process's time then
  std::shared_ptr<TRead> FRead;               // the refresh on its way, this follower's or one it joined
  bool FPolling = false;
  TFolderState FPolledFrom;                   // the folder as the last look found it
  int64_t FPolledAtNs = 0;                    // ... and when, on the system's clock
  int64_t FListedAtNs = 0;                    // when the last listing looked at the folder
  TTimer FTimer;
  TTimer FPollTimer;
  TBackgroundTask FReadTask;
  TBackgroundTask FFreeTask;
  TFolderWatch FWatch;   // last: its reports stop before the rest goes
};
