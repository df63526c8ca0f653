#pragma once

// The lane build of VoiceLanes, included once per instruction set by
// OrvatVoiceLanesSSE2.cpp and OrvatVoiceLanesAVX2.cpp, which compile it with
// their own flags. Everything here is a template on bl::Lanes, whose name
// differs between the builds, so the two never share a compiled function.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "BLDSPLanes.h"
#include "OrvatGateDelayFilter.h"
#include "OrvatVoiceLanes.h"

namespace orvat
{
template <typename L>
class VoiceLanesBank final : public VoiceLanes
{
 public:
  using LaneInt = bl::IntOf<L>;
  static constexpr std::size_t kN = bl::kFramesPerVector;

  explicit VoiceLanesBank(InstructionSet set)
      : set_(set),
        parked_(std::make_unique<ParkedVoice>()),
        filter_{parked_->filter},
        gate_{parked_->gate},
        oscillator_{parked_->oscillator},
        envelope_{parked_->envelope},
        secondEnvelope_{parked_->envelope},
        delay_{parked_->delay},
        lfo_{parked_->lfo},
        sequencer_{parked_->sequencer}
  {}
  ~VoiceLanesBank() override { putBackAll(); }
  VoiceLanesBank(const VoiceLanesBank&) = delete;
  VoiceLanesBank& operator=(const VoiceLanesBank&) = delete;

  InstructionSet instructionSet() const override { return set_; }

  void filter(Voices<OrvatFilter> voices, InputRows<OrvatFilter> in, OutputRows<OrvatFilter> out,
              std::uint32_t keptRows) override
  {
    run(filter_, voices, in, out, keptRows);
  }
  void gate(Voices<OrvatGate> voices, InputRows<OrvatGate> in, OutputRows<OrvatGate> out,
            std::uint32_t keptRows) override
  {
    run(gate_, voices, in, out, keptRows);
  }
  void delay(Voices<OrvatDelay> voices, InputRows<OrvatDelay> in, OutputRows<OrvatDelay> out,
             std::uint32_t keptRows) override
  {
    run(delay_, voices, in, out, keptRows);
  }
  void sequencer(Voices<OrvatSequencer> voices, InputRows<OrvatSequencer> in, OutputRows<OrvatSequencer> out,
                 std::uint32_t keptRows) override
  {
    run(sequencer_, voices, in, out, keptRows);
  }
  void lfo(Voices<OrvatLFO> voices, InputRows<OrvatLFO> in, OutputRows<OrvatLFO> out, std::uint32_t keptRows) override
  {
    run(lfo_, voices, in, out, keptRows);
  }
  void envelope(Voices<OrvatEnvelope> voices, InputRows<OrvatEnvelope> in, OutputRows<OrvatEnvelope> out,
                std::uint32_t keptRows) override
  {
    run(envelope_, voices, in, out, keptRows);
  }
  void secondEnvelope(Voices<OrvatEnvelope> voices, InputRows<OrvatEnvelope> in, OutputRows<OrvatEnvelope> out,
                      std::uint32_t keptRows) override
  {
    run(secondEnvelope_, voices, in, out, keptRows);
  }
  void oscillator(Voices<OrvatOscillator> voices, InputRows<OrvatOscillator> in, OutputRows<OrvatOscillator> out,
                  std::uint32_t keptRows, bool frequencyRead) override
  {
    run(oscillator_, voices, in, out, keptRows, frequencyRead ? 0u : 1u << OrvatOscillator::kFrequencyOut);
  }

  void gateDelayFilter(const Chain& chain, const std::array<std::uint32_t, 3>& kept) override
  {
    // The loop reads neither the delay's nor the filter's audio row.
    load(gate_, chain.gate, chain.gateIn, kept[0]);
    load(delay_, chain.delay, chain.delayIn, kept[1] | 1u << OrvatDelay::kAudioRow);
    load(filter_, chain.filter, chain.filterIn, kept[2] | 1u << OrvatFilter::kAudioRow);
    typename OrvatGateT<L>::Outputs gateOut(bl::kUnfilled);
    typename OrvatDelayT<L>::Outputs delayOut(bl::kUnfilled);
    typename OrvatFilterT<L>::Outputs filterOut(bl::kUnfilled);
    if constexpr (kChainInOneLoop)
      runGateDelayFilter<L>({gate_.module, gate_.inputs, gateOut.row(0), delay_.module, delay_.inputs, delayOut.row(0),
                             filter_.module, filter_.inputs, filterOut.row(0), chain.wet, chain.dry},
                            gate_.constantRows(), delay_.constantRows(), filter_.constantRows());
    else
      runChainModuleByModule(chain.wet, chain.dry, gateOut, delayOut, filterOut);
    store(gate_, chain.gate, gateOut, chain.gateOut);
    store(delay_, chain.delay, delayOut, chain.delayOut);
    store(filter_, chain.filter, filterOut, chain.filterOut);
  }

  void putBack(OrvatFilter& module) override { putBack(filter_, module); }
  void putBack(OrvatGate& module) override { putBack(gate_, module); }
  void putBack(OrvatDelay& module) override { putBack(delay_, module); }
  void putBack(OrvatSequencer& module) override { putBack(sequencer_, module); }
  void putBack(OrvatLFO& module) override { putBack(lfo_, module); }
  void putBack(OrvatEnvelope& module) override
  {
    putBack(envelope_, module);
    putBack(secondEnvelope_, module);
  }
  void putBack(OrvatOscillator& module) override { putBack(oscillator_, module); }
  void putBackAll() override
  {
    putBackAll(filter_);
    putBackAll(gate_);
    putBackAll(oscillator_);
    putBackAll(envelope_);
    putBackAll(secondEnvelope_);
    putBackAll(delay_);
    putBackAll(lfo_);
    putBackAll(sequencer_);
  }

 private:
  // Copies one lane of a lane module from or to the same members of one
  // voice's module; nested parts copy member by member.
  struct Load
  {
    int lane;
    void operator()(L& x, float& s) const { x.set(lane, s); }
    void operator()(LaneInt& x, std::int32_t& s) const { x.set(lane, s); }
    void operator()(LaneInt& x, std::uint32_t& s) const { x.set(lane, static_cast<std::int32_t>(s)); }
    void operator()(LaneInt& x, bool& s) const { x.set(lane, s ? -1 : 0); }
    template <typename E>
    requires std::is_enum_v<E>
    void operator()(LaneInt& x, E& s) const { x.set(lane, static_cast<std::int32_t>(s)); }
    void operator()(LaneRing<L>& x, std::vector<float>& s) const { x.data[lane] = s.data(); }
    void operator()(std::array<const float*, kLanes>& x, const float*& s) const { x[lane] = s; }
    template <typename A, typename B>
    void operator()(A& a, B& b) const
    {
      a.zip(b, *this);
    }
  };
  struct Store
  {
    int lane;
    void operator()(L& x, float& s) const { s = x.get(lane); }
    void operator()(LaneInt& x, std::int32_t& s) const { s = x.get(lane); }
    void operator()(LaneInt& x, std::uint32_t& s) const { s = static_cast<std::uint32_t>(x.get(lane)); }
    void operator()(LaneInt& x, bool& s) const { s = x.get(lane) != 0; }
    template <typename E>
    requires std::is_enum_v<E>
    void operator()(LaneInt& x, E& s) const { s = static_cast<E>(x.get(lane)); }
    void operator()(LaneRing<L>&, std::vector<float>&) const {}
    void operator()(std::array<const float*, kLanes>&, const float*&) const {}
    template <typename A, typename B>
    void operator()(A& a, B& b) const
    {
      a.zip(b, *this);
    }
  };

  // The members of a module the synth reads after every call while a lane
  // holds it.
  static void writeBackRead(OrvatEnvelopeT<L>& lanes, OrvatEnvelope& voice, int lane)
  {
    Store{lane}(lanes.state, voice.state);
    Store{lane}(lanes.heldVelocity, voice.heldVelocity);
    Store{lane}(lanes.previousGate, voice.previousGate);
    Store{lane}(lanes.attackDelayCount, voice.attackDelayCount);
    Store{lane}(lanes.releaseDelayCount, voice.releaseDelayCount);
  }
  static void writeBackRead(OrvatDelayT<L>& lanes, OrvatDelay& voice, int lane)
  {
    Store{lane}(lanes.inputPeak, voice.inputPeak);
  }
  static void writeBackRead(OrvatGateT<L>& lanes, OrvatGate& voice, int lane)
  {
    Store{lane}(lanes.lastConductance, voice.lastConductance);
  }
  template <typename LaneModule, typename Voice>
  static void writeBackRead(LaneModule&, Voice&, int)
  {}

  // Modules the synth reads and writes every vector are put back by every
  // call.
  template <typename Voice>
  static constexpr bool kHeldBetweenCalls =
      !std::is_same_v<Voice, OrvatSequencer> && !std::is_same_v<Voice, OrvatFilter>;

  // A lane module with its input rows, kept so that no call zeroes them; the
  // parked module whose state the lanes of voices that do not run take; and
  // the module each lane holds, null for none.
  template <typename Module, typename Voice>
  struct Bank
  {
    static_assert(Voice::kInputRows <= 32, "an input row's bit in a 32-bit word (keptRows, bl::ConstantRows)");
    explicit Bank(Voice& parkedVoice) : parked(parkedVoice) {}
    Voice& parked;
    Module module;
    typename Module::Inputs inputs;
    std::array<Voice*, kLanes> held{};
    // Per input row: whether it is constant in every lane, and the bits of
    // each lane's value, as loaded last.
    std::array<bool, Voice::kInputRows> constant{};
    std::array<std::array<std::uint32_t, kLanes>, Voice::kInputRows> constantBits{};

    // The rows loaded constant in every lane, as the module's parts take
    // them.
    bl::ConstantRows constantRows() const
    {
      bl::ConstantRows rows;
      for (std::size_t r = 0; r < Voice::kInputRows; ++r)
        if (constant[r]) rows.add(r);
      return rows;
    }
  };

  // Input row r of the lanes from one row per lane. A row constant in every
  // lane is written as that value throughout, and not at all while the
  // lanes already have it: most rows of a patch are still.
  template <typename LaneModule, typename Voice>
  static void toLanes(Bank<LaneModule, Voice>& bank, std::size_t r, const float* const* from)
  {
    if constexpr (requires { Voice::readsLastSampleOnly(r); })
      if (Voice::readsLastSampleOnly(r))
      {
        L last;
        for (int v = 0; v < kLanes; ++v) last.set(v, from[v][kN - 1]);
        bank.inputs.row(r)[kN - 1] = last;
        bank.constant[r] = false;
        return;
      }
    std::array<std::uint32_t, kLanes> bits;
    for (int v = 0; v < kLanes; ++v)
    {
      bits[v] = static_cast<std::uint32_t>(bl::floatBits(from[v][0]));
      if (bl::constantBits(from[v])) continue;
      bl::BL_LANES_NAMESPACE::rowsToLanes(from, bank.inputs.row(r));
      bank.constant[r] = false;
      return;
    }
    if (bank.constant[r] && bits == bank.constantBits[r]) return;
    L value;
    for (int v = 0; v < kLanes; ++v) value.set(v, std::bit_cast<float>(bits[v]));
    std::fill(bank.inputs.row(r), bank.inputs.row(r) + kN, value);
    bank.constant[r] = true;
    bank.constantBits[r] = bits;
  }

  template <typename LaneModule, typename Voice>
  void putBack(Bank<LaneModule, Voice>& bank, Voice& module)
  {
    for (int v = 0; v < kLanes; ++v)
      if (bank.held[v] == &module)
      {
        bank.module.zip(module, Store{v});
        bank.held[v] = nullptr;
      }
  }

  template <typename LaneModule, typename Voice>
  void putBackAll(Bank<LaneModule, Voice>& bank)
  {
    for (int v = 0; v < kLanes; ++v)
      if (bank.held[v]) putBack(bank, *bank.held[v]);
  }

  // Takes each running voice's module into its lane (the lanes of voices
  // that do not run the parked one) and its input rows but those of
  // keptRows, which the lanes have already.
  template <typename LaneModule, typename Voice>
  void load(Bank<LaneModule, Voice>& bank, Voice* const* voices, const typename Voice::Inputs* const* in,
            std::uint32_t keptRows)
  {
    for (int v = 0; v < kLanes; ++v)
    {
      if (voices[v] && bank.held[v] == voices[v]) continue;
      if (bank.held[v]) putBack(bank, *bank.held[v]);
      // A module that moved to another lane comes from where it is held.
      if (voices[v]) putBack(bank, *voices[v]);
      bank.module.zip(voices[v] ? *voices[v] : bank.parked, Load{v});
    }
    std::array<const float*, kLanes> from;
    for (std::size_t r = 0; r < Voice::kInputRows; ++r)
    {
      if ((keptRows >> r & 1u) != 0) continue;
      for (int v = 0; v < kLanes; ++v) from[v] = voices[v] ? in[v]->row(r) : zeros_.data();
      toLanes(bank, r, from.data());
    }
  }

  // Gives each running voice its output rows but those named in unreadRows
  // (bit r for row r), and keeps its module in its lane, or writes the
  // module's state back.
  template <typename LaneModule, typename Voice>
  void store(Bank<LaneModule, Voice>& bank, Voice* const* voices, const typename LaneModule::Outputs& y,
             typename Voice::Outputs* const* out, std::uint32_t unreadRows = 0)
  {
    std::array<float*, kLanes> to;
    for (std::size_t r = 0; r < Voice::kOutputRows; ++r)
    {
      if ((unreadRows >> r & 1u) != 0) continue;
      for (int v = 0; v < kLanes; ++v) to[v] = voices[v] ? out[v]->row(r) : sink_.data();
      bl::BL_LANES_NAMESPACE::lanesToRows(y.row(r), to.data());
    }
    for (int v = 0; v < kLanes; ++v)
    {
      if (!voices[v]) continue;
      if constexpr (kHeldBetweenCalls<Voice>)
      {
        bank.held[v] = voices[v];
        writeBackRead(bank.module, *voices[v], v);
      }
      else
      {
        bank.module.zip(*voices[v], Store{v});
      }
    }
  }

  template <typename LaneModule, typename Voice>
  void run(Bank<LaneModule, Voice>& bank, Voice* const* voices, const typename Voice::Inputs* const* in,
           typename Voice::Outputs* const* out, std::uint32_t keptRows, std::uint32_t unreadRows = 0)
  {
    load(bank, voices, in, keptRows);
    if constexpr (requires { bank.module(bank.inputs, bank.constantRows()); })
      store(bank, voices, bank.module(bank.inputs, bank.constantRows()), out, unreadRows);
    else
      store(bank, voices, bank.module(bank.inputs), out, unreadRows);
  }

  // With SSE2 every lane value takes two registers, and the three loops in
  // one spill so much of their state that they were slower than one after
  // the other (every patch cord set: a fifth more time); there the modules
  // run one by one, with the rows between them kept in lanes.
  static constexpr bool kChainInOneLoop = bl::BL_LANES_NAMESPACE::kParts == 1;

  void runChainModuleByModule(const float* wet, const float* dry, typename OrvatGateT<L>::Outputs& gateOut,
                              typename OrvatDelayT<L>::Outputs& delayOut, typename OrvatFilterT<L>::Outputs& filterOut)
  {
    constexpr std::size_t kN = bl::kFramesPerVector;
    gateOut = gate_.module(gate_.inputs, gate_.constantRows());
    const L* g = gateOut.row(0);
    std::copy(g, g + kN, delay_.inputs.row(OrvatDelay::kAudioRow));
    delayOut = delay_.module(delay_.inputs, delay_.constantRows());
    const L* d = delayOut.row(0);
    L* audio = filter_.inputs.row(OrvatFilter::kAudioRow);
    for (std::size_t i = 0; i < kN; ++i) audio[i] = chainFilterInput(d[i], wet[i], dry[i], g[i]);
    filterOut = filter_.module(filter_.inputs, filter_.constantRows());
  }

  InstructionSet set_;
  std::unique_ptr<ParkedVoice> parked_;
  std::array<float, kN> zeros_{};
  std::array<float, kN> sink_{};
  Bank<OrvatFilterT<L>, OrvatFilter> filter_;
  Bank<OrvatGateT<L>, OrvatGate> gate_;
  Bank<OrvatOscillatorT<L>, OrvatOscillator> oscillator_;
  Bank<OrvatEnvelopeT<L>, OrvatEnvelope> envelope_;
  Bank<OrvatEnvelopeT<L>, OrvatEnvelope> secondEnvelope_;
  Bank<OrvatDelayT<L>, OrvatDelay> delay_;
  Bank<OrvatLFOT<L>, OrvatLFO> lfo_;
  Bank<OrvatSequencerT<L>, OrvatSequencer> sequencer_;
};
}  // namespace orvat
