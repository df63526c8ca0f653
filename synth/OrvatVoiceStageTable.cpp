// The table of a voice's stages, which both walks of VoiceEngine take, and
// how each stage's module runs: for one voice, or for the running voices in
// the lanes. Audio thread, but for the tables, which are constants.

#include <array>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "OrvatVoiceEngine.h"

namespace orvat
{
namespace
{
// The modules of one kind, their inputs and outputs, for the lanes: lane v
// holds voice v's, null for a lane without a voice.
template <auto kModule, auto kInputs, auto kOutputs>
struct LaneModules
{
  template <auto kMember>
  using Of = std::remove_reference_t<decltype(std::declval<VoiceDSP&>().*kMember)>;
  using Module = Of<kModule>;

  explicit LaneModules(const VoiceEngine::LaneVoices& running)
  {
    for (std::size_t v = 0; v < running.size(); ++v)
    {
      if (!running[v]) continue;
      modules[v] = &(running[v]->*kModule);
      inputs[v] = &(running[v]->*kInputs);
      outputs[v] = &(running[v]->*kOutputs);
    }
  }

  std::array<Module*, VoiceLanes::kLanes> modules{};
  std::array<const Of<kInputs>*, VoiceLanes::kLanes> inputs{};
  std::array<Of<kOutputs>*, VoiceLanes::kLanes> outputs{};
};

// A module of the voice, run for one voice or for the running voices in the
// lanes, lane v for voice v.
template <auto kModule, auto kInputs, auto kOutputs, auto kLanesCall>
struct VoiceModule
{
  static void runOne(VoiceLanes* lanes, VoiceDSP& voice)
  {
    if (lanes) lanes->putBack(voice.*kModule);
    voice.*kOutputs = (voice.*kModule)(voice.*kInputs);
  }

  static void runLanes(VoiceLanes& lanes, const VoiceEngine::LaneVoices& running, std::uint32_t keptRows)
  {
    LaneModules<kModule, kInputs, kOutputs> lane(running);
    (lanes.*kLanesCall)(lane.modules.data(), lane.inputs.data(), lane.outputs.data(), keptRows);
  }
};

using V = VoiceDSP;
using SequencerModule = VoiceModule<&V::sequencer, &V::sequencerInputs, &V::sequencerOut, &VoiceLanes::sequencer>;
using LFOModule = VoiceModule<&V::lfo, &V::lfoInputs, &V::lfoOut, &VoiceLanes::lfo>;
using Envelope1Module = VoiceModule<&V::env1, &V::env1Inputs, &V::env1Out, &VoiceLanes::envelope>;
using Envelope2Module = VoiceModule<&V::env2, &V::env2Inputs, &V::env2Out, &VoiceLanes::secondEnvelope>;
// The oscillator's frequency rows leave the lanes only while the editor,
// their one reader, is shown.
struct OscillatorModule : VoiceModule<&V::oscillator, &V::oscillatorInputs, &V::oscillatorOutputs, nullptr>
{
  static void runLanes(VoiceLanes& lanes, const VoiceEngine::LaneVoices& running, std::uint32_t keptRows)
  {
    LaneModules<&V::oscillator, &V::oscillatorInputs, &V::oscillatorOutputs> lane(running);
    bool shown = false;
    for (const VoiceDSP* voice : running) shown = shown || (voice && voice->viewShown);
    lanes.oscillator(lane.modules.data(), lane.inputs.data(), lane.outputs.data(), keptRows, shown);
  }
};
using GateModule = VoiceModule<&V::gate, &V::gateInputs, &V::gateOut, &VoiceLanes::gate>;
using DelayModule = VoiceModule<&V::delay, &V::delayInputs, &V::delayOut, &VoiceLanes::delay>;
using FilterModule = VoiceModule<&V::filter, &V::filterInputs, &V::filterOut, &VoiceLanes::filter>;

}  // namespace

void VoiceEngine::runChainInLanes(VoiceLanes& lanes, const LaneVoices& running, const float* wet, const float* dry,
                                  const std::array<std::uint32_t, 3>& kept)
{
  LaneModules<&V::gate, &V::gateInputs, &V::gateOut> gates(running);
  LaneModules<&V::delay, &V::delayInputs, &V::delayOut> delays(running);
  LaneModules<&V::filter, &V::filterInputs, &V::filterOut> filters(running);
  lanes.gateDelayFilter(
      {gates.modules.data(), gates.inputs.data(), gates.outputs.data(), delays.modules.data(), delays.inputs.data(),
       delays.outputs.data(), filters.modules.data(), filters.inputs.data(), filters.outputs.data(), wet, dry},
      kept);
}

void VoiceEngine::runChainAlone(VoiceLanes& lanes, VoiceDSP& voice, const float* wet, const float* dry)
{
  lanes.gateDelayFilterAlone({voice.gate, voice.gateInputs, voice.gateOut.data(), voice.delay, voice.delayInputs,
                              voice.delayOut.data(), voice.filter, voice.filterInputs, voice.filterOut.data(), wet,
                              dry});
}

namespace
{
bool always(const V&)
{
  return true;
}
bool whenHeard(const V& voice)
{
  return voice.lfoHeard;
}
bool unlessUnchanged(const V& voice)
{
  return !voice.shortcuts.sequencerUnchanged();
}
bool whenAwake(const V& voice)
{
  return voice.awake;
}
bool whenOscillatorHeard(const V& voice)
{
  return voice.oscillatorHeard;
}

}  // namespace

// In the order of VoiceStage; what each reads is declared in kStageReads.
// Constant for kVoiceStageStepsAVX2.
constexpr std::array<VoiceEngine::VoiceStageSteps, kModuleStages> VoiceEngine::kVoiceStageSteps{{
    {&VoiceEngine::formSequencer, nullptr, unlessUnchanged, SequencerModule::runOne, SequencerModule::runLanes,
     &VoiceEngine::finishSequencer},
    {&VoiceEngine::formLFO, nullptr, whenHeard, LFOModule::runOne, LFOModule::runLanes, &VoiceEngine::finishLFO},
    {&VoiceEngine::formEnvelope1, nullptr, always, Envelope1Module::runOne, Envelope1Module::runLanes,
     &VoiceEngine::finishEnvelope1},
    {&VoiceEngine::formEnvelope2, nullptr, always, Envelope2Module::runOne, Envelope2Module::runLanes,
     &VoiceEngine::finishEnvelope2},
    {&VoiceEngine::formCords, nullptr, nullptr, nullptr, nullptr, nullptr},
    {&VoiceEngine::formOscillator, &VoiceEngine::prepareOscillator, whenOscillatorHeard, OscillatorModule::runOne,
     OscillatorModule::runLanes, &VoiceEngine::finishOscillator},
    {&VoiceEngine::formGate, &VoiceEngine::prepareGate, whenAwake, GateModule::runOne, GateModule::runLanes,
     &VoiceEngine::finishGate},
    {&VoiceEngine::formDelay, &VoiceEngine::prepareDelay, whenAwake, DelayModule::runOne, DelayModule::runLanes,
     &VoiceEngine::finishDelay},
    {&VoiceEngine::formFilter, &VoiceEngine::prepareFilter, whenAwake, FilterModule::runOne, FilterModule::runLanes,
     &VoiceEngine::finishFilter},
}};

namespace
{
using Step = void (VoiceEngine::*)(VoiceDSP&);

// Whether a stage has no such step: told by the template argument, as the
// body of a step another file holds cannot be compared in a constant
// expression under the undefined-behaviour sanitizer.
template <Step kStep>
constexpr bool kNoStep = false;
template <>
constexpr bool kNoStep<nullptr> = true;

template <Step kStep>
constexpr Step stepInAVX2()
{
  if constexpr (kNoStep<kStep>)
    return nullptr;
  else
    return &VoiceEngine::inAVX2<kStep, VoiceDSP&>;
}

template <std::size_t kStage>
constexpr VoiceEngine::VoiceStageSteps stageInAVX2()
{
  constexpr VoiceEngine::VoiceStageSteps kSteps = VoiceEngine::kVoiceStageSteps[kStage];
  VoiceEngine::VoiceStageSteps steps = kSteps;
  steps.form = stepInAVX2<kSteps.form>();
  steps.prepare = stepInAVX2<kSteps.prepare>();
  steps.finish = stepInAVX2<kSteps.finish>();
  return steps;
}

template <std::size_t... kStage>
constexpr std::array<VoiceEngine::VoiceStageSteps, sizeof...(kStage)> stagesInAVX2(std::index_sequence<kStage...>)
{
  return {stageInAVX2<kStage>()...};
}
}  // namespace

// Each step's AVX2 build is instantiated in the file that holds its body.
const std::array<VoiceEngine::VoiceStageSteps, kModuleStages> VoiceEngine::kVoiceStageStepsAVX2 =
    stagesInAVX2(std::make_index_sequence<kModuleStages>{});

}  // namespace orvat
