// The checked build's notes on what the voice stages read (ReadCheck); other
// builds have nothing here.

#include "OrvatStageReads.h"

#if ORVAT_CHECKED_READS

#include <array>
#include <string>

namespace orvat
{
namespace
{
// The reading stage of this thread, null outside the stages, and the first
// undeclared read.
thread_local const ReadCheck* reading = nullptr;
thread_local std::string undeclared;

constexpr std::array<const char*, kStages> kStageNames{"sequencer",  "LFO",  "envelope 1", "envelope 2", "cords",
                                                       "oscillator", "gate", "delay",      "filter",     "placement"};
}  // namespace

ReadCheck::ReadCheck(VoiceStage stage, Phase phase, std::uint32_t sources)
    : outer_(reading), stage_(stage), phase_(phase), sources_(sources)
{
  reading = this;
}

ReadCheck::~ReadCheck()
{
  reading = outer_;
}

void ReadCheck::note(const std::string& what)
{
  if (!undeclared.empty()) return;
  undeclared = std::string("the ") + kStageNames[reading->stage_] + " stage reads " + what +
               (reading->phase_ == Phase::forming ? " while forming its kept rows" : "") +
               ", which it does not declare";
}

// A read is declared when the stage forms its kept rows from it, or, outside
// that forming, when it reads it every vector.
void ReadCheck::modulated(int index)
{
  if (!reading) return;
  const auto i = static_cast<std::size_t>(index);
  const StageReads& reads = kStageReads[reading->stage_];
  if (!reads.forms.hasModulated(i) && !(reading->phase_ == Phase::everyVector && reads.everyVector.hasModulated(i)))
    note(std::string("the modulated row of \"") + kModulatableParams[i].path + "\"");
}

void ReadCheck::destination(std::size_t destination)
{
  if (!reading) return;
  const StageReads& reads = kStageReads[reading->stage_];
  if (!reads.forms.hasDestination(destination) &&
      !(reading->phase_ == Phase::everyVector && reads.everyVector.hasDestination(destination)))
  {
    // By its amount's path, a trigger by its module.
    const PatchDestinationRow& row = patchbay::rowOf(static_cast<PatchDestination>(destination));
    note(row.amountPath ? std::string("the destination of \"") + row.amountPath + "\""
                        : std::string("the ") + std::string(modulePathPrefix(row.module)) + " trigger");
  }
}

void ReadCheck::source(std::size_t source)
{
  if (!reading) return;
  const StageReads& reads = kStageReads[reading->stage_];
  if ((reading->sources_ >> source & 1u) == 0 &&
      !(reading->phase_ == Phase::everyVector && reads.everyVector.hasSource(source)))
    note(std::string("source \"") + kPatchSources[source].jackName + "\"");
}

void ReadCheck::hostClock()
{
  if (reading && !kStageReads[reading->stage_].hostClock) note("the host clock");
}

void ReadCheck::stepPitchChanges()
{
  if (reading && !kStageReads[reading->stage_].stepPitchChanges) note("the step pitches' changes");
}

std::string ReadCheck::firstUndeclared()
{
  return undeclared;
}

void ReadCheck::forget()
{
  undeclared.clear();
}
}  // namespace orvat

#endif
