#pragma once
// Work split in parts over the cores the process may use.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <vector>

// The cores this process may run on (its affinity, not the machine's
// count), at most 8: past that the listing and the sorts gain nothing.
unsigned UsableCores();
// Runs Work(Part) for Part in 0..Parts-1, on threads where it can, and
// returns when all are done.
void RunParts(unsigned Parts, const std::function<void(unsigned)>& Work);

// Hands the memory that work on threads freed back to the system: each
// thread allocates from its own pool, which otherwise stays resident and
// serves no other thread.
void ReleaseFreedMemory();

// Runs Task(I) for I in 0..Count-1 on at most UsableCores threads, and
// returns when all are done; exceptions as RunParts.
void RunTasks(size_t Count, const std::function<void(size_t)>& Task);

// Merges sorted runs of Items, Bounds holding each run's start and, last,
// the end; pairs of runs are merged at once, round by round.
template <class T, class TLess>
void MergeRuns(std::vector<T>& Items, std::vector<size_t> Bounds, TLess Less) {
  while (Bounds.size() > 2) {
    const size_t Pairs = (Bounds.size() - 1) / 2;
    RunTasks(Pairs, [&](size_t Pair) {
      std::inplace_merge(Items.begin() + Bounds[2 * Pair], Items.begin() + Bounds[2 * Pair + 1],
                         Items.begin() + Bounds[2 * Pair + 2], Less);
    });
    std::vector<size_t> Next;
    for (size_t I = 0; I < Bounds.size() - 1; I += 2) Next.push_back(Bounds[I]);
    Next.push_back(Bounds.back());
    Bounds = std::move(Next);
  }
}

// Merges the Parts sorted pieces of Items (as SortInParts cuts them) pair by
// pair, the pairs of a round at once.
template <class T, class TLess>
void MergeSortedParts(std::vector<T>& Items, unsigned Parts, TLess Less) {
  const size_t Count = Items.size();
  const size_t PartSize = (Count + Parts - 1) / Parts;
  if (PartSize == 0) return;
  for (size_t Width = PartSize; Width < Count; Width *= 2) {
    const size_t Pairs = (Count + 2 * Width - 1) / (2 * Width);
    RunParts(static_cast<unsigned>(Pairs), [&](unsigned Pair) {
      const size_t Begin = Pair * 2 * Width;
      const size_t Middle = std::min(Count, Begin + Width);
      const size_t End = std::min(Count, Begin + 2 * Width);
      std::inplace_merge(Items.begin() + Begin, Items.begin() + Middle, Items.begin() + End, Less);
    });
  }
}

// Sorts Items in Parts pieces at once, then merges the sorted pieces pair by
// pair. Each part may first fill its own piece: Fill(Begin, End).
template <class T, class TLess, class TFill>
void SortInParts(std::vector<T>& Items, unsigned Parts, TLess Less, TFill Fill) {
  const size_t Count = Items.size();
  const size_t PartSize = (Count + Parts - 1) / Parts;
  RunParts(Parts, [&](unsigned Part) {
    const size_t Begin = std::min(Count, Part * PartSize);
    const size_t End = std::min(Count, Begin + PartSize);
    Fill(Begin, End);
    std::sort(Items.begin() + Begin, Items.begin() + End, Less);
  });
  MergeSortedParts(Items, Parts, Less);
}
