#pragma once
// The volumes users plug in, for the copy benchmarks: made once per run from
// images in the temporary folder (see tests/Volumes.h), mounted until the
// run ends. A benchmark's argument picks the kind.

#include "Volumes.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <memory>

inline const TVolumeKind cBenchVolumes[] = {TVolumeKind::Tmpfs, TVolumeKind::Exfat, TVolumeKind::Ntfs};

// Large enough for the largest set a benchmark writes; the image is sparse,
// so only what is written takes room on the disk.
constexpr uint64_t cBenchVolumeSize = uint64_t(1) << 30;

// The volume of the benchmark's kind, labelled with it; null (and the
// benchmark skipped with the reason) when it cannot be mounted.
inline TVolume* BenchVolume(benchmark::State& State) {
  static std::map<int64_t, std::unique_ptr<TVolume>> Volumes;
  const int64_t Index = State.range(0);
  auto& Volume = Volumes[Index];
  if (!Volume) Volume = std::make_unique<TVolume>(cBenchVolumes[Index], cBenchVolumeSize);
  State.SetLabel(VolumeKindName(cBenchVolumes[Index]));
  if (Volume->Available()) return Volume.get();
  State.SkipWithError(Volume->Reason().c_str());
  return nullptr;
}

// One run per kind of volume.
inline void EveryBenchVolume(benchmark::internal::Benchmark* B) {
  for (int64_t I = 0; I < int64_t(std::size(cBenchVolumes)); ++I) B->Arg(I);
}
