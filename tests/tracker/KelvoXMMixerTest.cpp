// The mixing routines against a reference that mixes one frame at a time straight from the rules, the
// tables against the routines' names, and the routines' reach at both ends of a sample placed against
// protected pages.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/tracker/KelvoXMMixerReference.h"
#include "tracker/KelvoXM.h"

namespace {

using namespace KelvoXMMixerReference;

// Builds the name a variant's routine must have, with the parts in the same order as the flags.
// Only stereo output adds Panned or Centred, and filter 0 adds nothing.
std::string ExpectedName(const TVariant& V) {
    static const char* const Methods[] = {"Nearest", "Linear", "Spline", "FIR"};
    static const char* const Filters[] = {"", "LowPass", "HighPass"};
    std::string Name = std::string("Mix") + (V.StereoOut ? "StereoOut" : "MonoOut") + Methods[V.Method] +
                       (V.StereoSample ? "StereoSample" : "MonoSample") + (V.Ramp ? "Ramp" : "") + Filters[V.Filter];
    if (V.StereoOut)
        Name += V.Panned ? "Panned" : "Centred";
    return Name;
}

// Prints position, step, ramps, histories, volumes and last outputs for failure messages. The
// other fields show only as a failed comparison.
std::string Describe(const TFields& F) {
    char Text[512];
    std::snprintf(
        Text, sizeof Text, "pos %lld step %lld ramp %d/%d delta %d/%d hist L %d,%d R %d,%d vol %d/%d last %d/%d",
        static_cast<long long>(F.Position), static_cast<long long>(F.Step), F.RampVolumeLeft, F.RampVolumeRight,
        F.RampDeltaLeft, F.RampDeltaRight, F.HistoryLeft[0], F.HistoryLeft[1], F.HistoryRight[0], F.HistoryRight[1],
        F.VolumeLeft, F.VolumeRight, F.LastOutputLeft, F.LastOutputRight);
    return Text;
}

// --- Fixtures. ---

struct TTables {
    std::unique_ptr<TKelvoXMCubicSpline> Spline = std::make_unique<TKelvoXMCubicSpline>();
    std::unique_ptr<TKelvoXMWindowedFIR> FIR = std::make_unique<TKelvoXMWindowedFIR>();
    const int32_t* SplineRows() const { return &Spline->Table[0][0]; }
    const int32_t* FIRRows() const { return &FIR->Table[0][0]; }
    // Gives the table pointer the routine's last argument takes: spline rows for method 2, FIR
    // rows for method 3, and nullptr for nearest and linear.
    const void* For(int Method) const {
        return Method == 2 ? static_cast<const void*>(SplineRows()) : Method == 3 ? FIRRows() : nullptr;
    }
};

// The tables are built once, on first use, and every test shares them.
const TTables& Tables() {
    static const TTables T;
    return T;
}

// Long enough that the fastest long runs stay inside it. 1024 frames at up to 1.5 frames per step,
// starting from frame 2048 plus or minus 128, end between frame 384 and 3712.
constexpr int32_t SampleFrames = 4096;

// A stereo-sized block that a mono or stereo sample uses from its start.
struct TRandomSample {
    std::vector<int32_t> Block;
    TKelvoXMSample Sample;
    // The block holds 2 * 4096 + 16 values and Data starts 8 values in. A stereo sample therefore
    // has 8 spare values on each side, and a mono one far more after its end. Wide fills full
    // 32-bit values instead of 16-bit ones.
    TRandomSample(std::mt19937_64& Rng, int Channels, bool Wide) : Block(SampleFrames * 2 + 16) {
        for (int32_t& V : Block)
            V = Wide ? static_cast<int32_t>(Rng()) : static_cast<int32_t>(Rng() % 65536) - 32768;
        Sample.Channels = Channels;
        Sample.Length = SampleFrames;
        Sample.Data = Block.data() + 8;
    }
    // Data points into Block, so it is cleared before Block is released.
    ~TRandomSample() { Sample.Data = nullptr; }
};

// Random starting fields for one run of Count frames, drawn from one of three regimes. Steps and
// positions keep the reference inside the sample.
TFields RandomFields(std::mt19937_64& Rng, uint32_t Count) {
    auto R32 = [&] { return static_cast<int32_t>(Rng()); };
    auto Pick = [&](std::initializer_list<int32_t> L) { return L.begin()[Rng() % L.size()]; };
    TFields F{};
    // Every field starts as a sentinel; the variant's own fields get values a mix would meet.
    F.Increment = static_cast<int64_t>(Rng());
    F.VolumeLeft = R32(), F.VolumeRight = R32(), F.RampVolumeLeft = R32(), F.RampVolumeRight = R32();
    F.RampDeltaLeft = R32(), F.RampDeltaRight = R32(), F.RampTargetLeft = R32(), F.RampTargetRight = R32();
    F.RampRemaining = R32(), F.FilterA = R32(), F.FilterB = R32(), F.FilterC = R32();
    F.HistoryLeft[0] = R32(), F.HistoryLeft[1] = R32(), F.HistoryRight[0] = R32(), F.HistoryRight[1] = R32();
    F.LastOutputLeft = R32(), F.LastOutputRight = R32(), F.FilterMode = R32();
    F.Backward = Rng() & 1, F.Active = Rng() & 1, F.FilterOn = Rng() & 1;
    switch (Rng() % 4) {
    case 0: // ordinary gains and ramps, a surround right side now and then
        F.VolumeLeft = static_cast<int32_t>(Rng() % 8193) - 4096;
        F.VolumeRight = Rng() % 3 == 0 ? -F.VolumeLeft : static_cast<int32_t>(Rng() % 4097);
        F.RampVolumeLeft = F.VolumeLeft * 4096, F.RampVolumeRight = F.VolumeRight * 4096;
        F.RampDeltaLeft = static_cast<int32_t>(Rng() % 262145) - 131072;
        F.RampDeltaRight = static_cast<int32_t>(Rng() % 262145) - 131072;
        break;
    case 1: // equal sides, where centred and panned routines must agree
        F.VolumeRight = F.VolumeLeft, F.RampVolumeRight = F.RampVolumeLeft, F.RampDeltaRight = F.RampDeltaLeft;
        break;
    default:
        break; // full-range values: products, ramps and buffer sums wrap
    }
    // A realistic resonant filter (low-pass coefficients, or 4096 minus a0 for high-pass) or wide ones.
    if (Rng() % 3 != 0) {
        // A0 lies in 1..4096 and A2 in -4095..0, so B makes A0 + B + C = 4096 for the low-pass
        // choice. The other choice sets A to 4096 - A0.
        const int32_t A0 = static_cast<int32_t>(Rng() % 4096) + 1;
        const int32_t A2 = -static_cast<int32_t>(Rng() % 4096);
        F.FilterA = Rng() & 1 ? A0 : 4096 - A0;
        F.FilterB = 4096 - A0 - A2;
        F.FilterC = A2;
        // Histories are cut into (-40000, 40000), so the realistic filter starts from moderate
        // history rather than full-range values.
        F.HistoryLeft[0] %= 40000, F.HistoryLeft[1] %= 40000, F.HistoryRight[0] %= 40000, F.HistoryRight[1] %= 40000;
    }
    // Positive, negative and fractional steps; fast ones only where the run is short.
    const int64_t One = int64_t{1} << 32;
    // The base step lies between 1 and 1.5 * 2^32 units, up to one and a half frames per output
    // frame.
    int64_t Step = static_cast<int64_t>(Rng() % static_cast<uint64_t>(One + One / 2 * 1)) + 1;
    if (Count <= 9 && Rng() % 2)
        Step = static_cast<int64_t>(Rng() % static_cast<uint64_t>(40 * One));
    if (Rng() % 5 == 0)
        Step = Pick({1, static_cast<int32_t>(One / 2 - 1)}) * int64_t{Rng() % 2 ? 1 : 2};
    if (Rng() % 7 == 0)
        Step = One;
    F.Step = Rng() % 2 ? Step : -Step;
    // Frame 2048 plus -128..127, with a random fraction.
    F.Position = (SampleFrames / 2 + static_cast<int64_t>(Rng() % 256) - 128) * One + static_cast<int64_t>(Rng() % One);
    return F;
}

// What one call sequence left behind: the whole output buffer with margins, every field, and how
// far the cursor moved.
struct TRun {
    std::vector<int32_t> Buffer;
    TFields Fields;
    ptrdiff_t Advance;
};

// Values kept on each side of the output region. They are filled randomly and must come back
// unchanged.
constexpr int Margin = 4;

// Loads Start into the channel and calls the routine once per entry of Calls on the same cursor.
// Each call moves the cursor past what it added, so the next call continues from there.
TRun RunRoutine(TKelvoXMMixer Mixer, const TVariant& V, TKelvoXMChannel& Channel, const TFields& Start,
                const std::vector<int32_t>& Initial, const std::vector<uint32_t>& Calls) {
    TRun Run{Initial, {}, 0};
    Start.To(Channel);
    PKelvoXMBuffer Out = Run.Buffer.data() + Margin;
    for (uint32_t Count : Calls)
        Mixer(Out, Count, Channel, Tables().For(V.Method));
    // Advance counts values, not frames, so stereo output moves two per frame.
    Run.Advance = Out - (Run.Buffer.data() + Margin);
    Run.Fields = TFields::Of(Channel);
    return Run;
}

// Even and odd entries hold the same routine, so either index gives the variant Decode reads.
TKelvoXMMixer Routine(bool StereoOut, int Entry) {
    return StereoOut ? StereoMixerTable[Entry] : MonoMixerTable[Entry];
}

} // namespace

// Turns each entry of a routine list into its stringised name and its address; the extra arguments
// are ignored.
#define KELVOXM_NAMED(Name, ...) {#Name, &Name},
TEST(KelvoXMMixers, EveryEntryHoldsTheRoutineNamedForItsIndex) {
    struct TNamed {
        const char* Name;
        TKelvoXMMixer Routine;
    };
    const TNamed Mono[] = {KELVOXM_MONO_OUT_MIXERS(KELVOXM_NAMED)};
    const TNamed Stereo[] = {KELVOXM_STEREO_OUT_MIXERS(KELVOXM_NAMED)};
    // There are 48 mono-output and 96 stereo-output routines, each filling two adjacent entries of
    // its table.
    ASSERT_EQ(std::size(Mono), 48u);
    ASSERT_EQ(std::size(Stereo), 96u);
    for (bool StereoOut : {false, true}) {
        const int Entries = StereoOut ? 192 : 96;
        // Routine k of a list must sit at entries 2k and 2k+1 and decode to its own name.
        for (int Entry = 0; Entry < Entries; Entry += 2) {
            const TNamed& Named = StereoOut ? Stereo[Entry / 2] : Mono[Entry / 2];
            EXPECT_EQ(Named.Name, ExpectedName(Decode(StereoOut, Entry))) << Entry;
            EXPECT_EQ(Routine(StereoOut, Entry), Named.Routine) << Named.Name;
            EXPECT_EQ(Routine(StereoOut, Entry + 1), Named.Routine) << Named.Name;
        }
    }
    // Spot checks worked by hand. Mono 68 is 68/24 = 2 (spline), 68/12 % 2 = 1 (stereo sample),
    // 68/6 % 2 = 1 (ramp), 34 % 3 = 1 (low-pass). Stereo 50 is linear, mono sample, no ramp, no
    // filter, and 25 % 2 = 1 (panned).
    EXPECT_EQ(MonoMixerTable[30], &MixMonoOutLinearMonoSampleRamp);
    EXPECT_EQ(MonoMixerTable[68], &MixMonoOutSplineStereoSampleRampLowPass);
    EXPECT_EQ(StereoMixerTable[50], &MixStereoOutLinearMonoSamplePanned);
    EXPECT_EQ(StereoMixerTable[191], &MixStereoOutFIRStereoSampleRampHighPassPanned);
}

// Random states for all 144 routines: the buffer (with untouched margins), Output and every mixing field
// must equal the reference's, and one call of n frames must equal n calls of one.
TEST(KelvoXMMixers, MatchTheOneFrameReferenceOnRandomStates) {
    // A fixed seed makes every failure repeat with the same states.
    std::mt19937_64 Rng(20261214);
    TKelvoXMModule* NoModule = nullptr;
    // One channel with no module serves every case and is reloaded from Start before each run.
    TKelvoXMChannel Channel(NoModule, 0, false, false);
    // Count 0 checks that nothing is written, 1 to 9 cover short runs, and 1023 and 1024 cover
    // long runs of odd and even length.
    const uint32_t Counts[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 1023, 1024};
    for (bool StereoOut : {false, true}) {
        for (int Entry = 0; Entry < (StereoOut ? 192 : 96); Entry += 2) {
            const TVariant V = Decode(StereoOut, Entry);
            const int Width = StereoOut ? 2 : 1;
            for (uint32_t Count : Counts) {
                // Short runs are cheap, so each gets two random states.
                const int Rounds = Count > 9 ? 1 : 2;
                for (int Round = 0; Round < Rounds; ++Round) {
                    // The sample is rebuilt every round, with full-range values one time in four
                    // so products and sums wrap.
                    TRandomSample Source(Rng, V.StereoSample ? 2 : 1, Rng() % 4 == 0);
                    Channel.Sample = &Source.Sample;
                    const TFields Start = RandomFields(Rng, Count);
                    // A random initial output checks that routines add into the buffer rather than
                    // overwrite it, and the margins catch writes outside it.
                    std::vector<int32_t> Initial(Count * Width + 2 * Margin);
                    for (int32_t& X : Initial)
                        X = static_cast<int32_t>(Rng());

                    std::vector<int32_t> Expected = Initial;
                    TFields Reference = Start;
                    // The reference mixes into its own copy from the same Start, with the same
                    // tables the routine receives.
                    RefMix(V, Expected.data() + Margin, Count, Reference, Source.Sample.Data, Tables().SplineRows(),
                           Tables().FIRRows());

                    const TRun Run = RunRoutine(Routine(StereoOut, Entry), V, Channel, Start, Initial, {Count});
                    const std::string Where = ExpectedName(V) + " count " + std::to_string(Count);
                    ASSERT_EQ(Run.Buffer, Expected) << Where;
                    ASSERT_EQ(Run.Advance, static_cast<ptrdiff_t>(Count) * Width) << Where;
                    ASSERT_EQ(Run.Fields, Reference)
                        << Where << "\n got  " << Describe(Run.Fields) << "\n want " << Describe(Reference);

                    // For one short and one long odd count, n single-frame calls on one cursor
                    // must leave exactly the state one call of n leaves. A routine thus carries
                    // nothing from frame to frame outside the channel fields.
                    if (Count == 5 || Count == 1023) {
                        const TRun Singles = RunRoutine(Routine(StereoOut, Entry), V, Channel, Start, Initial,
                                                        std::vector<uint32_t>(Count, 1));
                        ASSERT_EQ(Singles.Buffer, Run.Buffer) << Where;
                        ASSERT_EQ(Singles.Fields, Run.Fields) << Where;
                        ASSERT_EQ(Singles.Advance, Run.Advance) << Where;
                    }
                }
            }
        }
    }
    // Source no longer exists here, so the channel drops its pointer into it.
    Channel.Sample = nullptr;
}

namespace {

// Pages around a sample block; the block sits against the protected page after it or before it.
class TGuardedBlock {
public:
    // Maps three pages, makes the first and last inaccessible, and places the values at one edge
    // of the middle page. A read one value past that edge then faults.
    TGuardedBlock(size_t Values, bool AgainstEnd) {
#if defined(_WIN32)
        SYSTEM_INFO Info;
        GetSystemInfo(&Info);
        Page = Info.dwPageSize;
        Base = static_cast<uint8_t*>(VirtualAlloc(nullptr, 3 * Page, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        if (!Base)
            throw std::bad_alloc();
        DWORD Old;
        VirtualProtect(Base, Page, PAGE_NOACCESS, &Old);
        VirtualProtect(Base + 2 * Page, Page, PAGE_NOACCESS, &Old);
#else
        Page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        Base =
            static_cast<uint8_t*>(mmap(nullptr, 3 * Page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (Base == MAP_FAILED)
            throw std::bad_alloc();
        mprotect(Base, Page, PROT_NONE);
        mprotect(Base + 2 * Page, Page, PROT_NONE);
#endif
        // AgainstEnd puts the last value at the end of the middle page; otherwise the first value
        // starts it. The values must fit in one page.
        Values_ = reinterpret_cast<int32_t*>(Base + Page + (AgainstEnd ? Page - Values * sizeof(int32_t) : 0));
    }
#if defined(_WIN32)
    // Releases the whole three-page reservation.
    ~TGuardedBlock() { VirtualFree(Base, 0, MEM_RELEASE); }
#else
    ~TGuardedBlock() { munmap(Base, 3 * Page); }
#endif
    int32_t* Values() const { return Values_; }

private:
    size_t Page = 0;
    uint8_t* Base = nullptr;
    int32_t* Values_ = nullptr;
};

} // namespace

// The widest reach is the windowed FIR's, three frames back and four ahead; with the sample's eight spare
// values on each side no routine may touch the pages around the block, at either end, in either direction.
TEST(KelvoXMMixers, ReadsAtTheFirstAndLastFrameStayInsideTheBlock) {
    constexpr int32_t Frames = 16;
    const int64_t One = int64_t{1} << 32;
    for (int Channels : {1, 2}) {
        for (bool AgainstEnd : {false, true}) {
            // Besides the sixteen frames, the block has 16 spare values, 8 on each side of Data.
            const size_t Values = Frames * Channels + 16;
            TGuardedBlock Block(Values, AgainstEnd);
            for (size_t K = 0; K < Values; ++K)
                Block.Values()[K] = static_cast<int32_t>(K * 977 % 20000) - 10000;
            TKelvoXMSample Sample;
            Sample.Channels = Channels;
            Sample.Length = Frames;
            Sample.Data = Block.Values() + 8;
            TKelvoXMModule* NoModule = nullptr;
            TKelvoXMChannel Channel(NoModule, 0, false, false);
            Channel.Sample = &Sample;
            std::vector<int32_t> Out(2, 0);
            for (bool StereoOut : {false, true}) {
                for (int Entry = 0; Entry < (StereoOut ? 192 : 96); Entry += 2) {
                    const TVariant V = Decode(StereoOut, Entry);
                    if ((V.StereoSample ? 2 : 1) != Channels)
                        continue;
                    // The first and last frame, each at fraction 0 and at the largest fraction.
                    // From frame 15 the farthest tap is frame 19; for a stereo sample that is
                    // value 39 of Data, the last of the 48 in the block.
                    for (int64_t At : {int64_t{0}, One - 1, (Frames - 1) * One, Frames * One - 1}) {
                        // Each call mixes one frame from At, once forward and once backward.
                        for (int64_t Step : {One * 7 / 10, -One * 7 / 10}) {
                            Channel.Position = At;
                            Channel.Step = Step;
                            PKelvoXMBuffer Cursor = Out.data();
                            // Passing means no fault. The cursor is reset before each call, and
                            // Out is never checked.
                            Routine(StereoOut, Entry)(Cursor, 1, Channel, Tables().For(V.Method));
                        }
                    }
                }
            }
            Channel.Sample = nullptr;
            Sample.Data = nullptr;
        }
    }
}

namespace {

struct TExample {
    const char* Name;
    bool StereoOut;
    int Entry;
    int Channels;
    std::vector<int32_t> Values; // from frame 0; the rest of the block is zero
    // Set writes the starting fields; Check, when present, tests fields after the call.
    std::function<void(TKelvoXMChannel&)> Set;
    uint32_t Count;
    std::vector<int32_t> Expected;
    std::function<void(const TKelvoXMChannel&)> Check;
};

} // namespace

// Worked cases with numbers stated independently of the reference above.
TEST(KelvoXMMixers, WorkedCases) {
    const int64_t One = int64_t{1} << 32;
    // Builds a 32.32 position from a frame and a fraction.
    auto At = [](int64_t Frame, uint32_t Frac) { return (Frame << 32) + Frac; };
    const std::vector<TExample> Examples = {
        {"nearest holds a frame until its index advances",
         false,
         0,
         1,
         {100, 200, 300},
         [&](TKelvoXMChannel& C) { C.Position = 0, C.Step = One / 2, C.VolumeLeft = 4096; },
         4,
         {100 * 4096, 100 * 4096, 200 * 4096, 200 * 4096},
         [&](const TKelvoXMChannel& C) { EXPECT_EQ(C.Position, 2 * One); }},
        {"nearest panned with a silent right side",
         true,
         2,
         1,
         {100, 200, 300},
         [&](TKelvoXMChannel& C) { C.Position = 0, C.Step = One, C.VolumeLeft = 4096, C.VolumeRight = 0; },
         2,
         {100 * 4096, 0, 200 * 4096, 0},
         nullptr},
        {"linear centred at a quarter",
         true,
         48,
         1,
         {0, 0, 0, 1000, 3000},
         [&](TKelvoXMChannel& C) {
             // Stereo entry 48 is linear, mono sample, centred. 1000 + (2000 * 16384 >> 16) = 1500
             // on both sides, and VolumeRight is ignored.
             C.Position = At(3, 1u << 30), C.Step = One, C.VolumeLeft = 2048, C.VolumeRight = 77;
         },
         1,
         {1500 * 2048, 1500 * 2048},
         nullptr},
        {"linear stereo sample panned",
         true,
         74,
         2,
         {0, 0, 0, 0, 0, 0, 1000, -400, 3000, 400},
         [&](TKelvoXMChannel& C) {
             // Entry 74 is linear, stereo sample, panned. The right side goes a quarter of the way
             // from -400 toward 400: -400 + 200 = -200, times 1024.
             C.Position = At(3, 1u << 30), C.Step = One, C.VolumeLeft = 4096, C.VolumeRight = 1024;
         },
         1,
         {1500 * 4096, -200 * 1024},
         nullptr},
        {"linear floors toward minus infinity",
         false,
         24,
         1,
         {0, -1},
         [&](TKelvoXMChannel& C) { C.Position = At(0, 65536), C.Step = 0, C.VolumeLeft = 1; },
         1,
         {-1},
         nullptr},
        {"a stereo sample folds to the floor of its mean",
         false,
         12,
         2,
         {3, -4},
         [&](TKelvoXMChannel& C) { C.Position = 0, C.Step = 0, C.VolumeLeft = 1; },
         1,
         {-1},
         nullptr},
        {"spline half-way",
         false,
         48,
         1,
         {0, 16384, 16384, 0},
         [&](TKelvoXMChannel& C) { C.Position = At(1, 1u << 31), C.Step = 0, C.VolumeLeft = 1; },
         1,
         {18432},
         nullptr},
        {"spline row 6 turns -1000 into -1001",
         false,
         48,
         1,
         {-1000, -1000, -1000, -1000},
         [&](TKelvoXMChannel& C) { C.Position = At(1, 6u << 22), C.Step = 0, C.VolumeLeft = 1; },
         1,
         {-1001},
         nullptr},
        {"spline row 4 turns 1000 into 999",
         false,
         48,
         1,
         {1000, 1000, 1000, 1000},
         [&](TKelvoXMChannel& C) { C.Position = At(1, 4u << 22), C.Step = 0, C.VolumeLeft = 1; },
         1,
         {999},
         nullptr},
        {"a spline result beyond 32 bits keeps its low half",
         false,
         48,
         1,
         {INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN},
         [&](TKelvoXMChannel& C) { C.Position = At(1, 1u << 31), C.Step = 0, C.VolumeLeft = 1; },
         1,
         {-(3 * (1 << 29) + 2)},
         nullptr},
        {"FIR at half a frame delivers half the level",
         false,
         72,
         1,
         std::vector<int32_t>(16, 1000),
         [&](TKelvoXMChannel& C) { C.Position = At(5, 1u << 31), C.Step = 0, C.VolumeLeft = 4096; },
         1,
         {500 * 4096},
         nullptr},
        {"FIR halves by flooring",
         false,
         72,
         1,
         {0, 0, 0, 0, 0, 0, -3},
         [&](TKelvoXMChannel& C) { C.Position = At(5, 1u << 31), C.Step = 0, C.VolumeLeft = 1; },
         1,
         {-2},
         nullptr},
        {"FIR partial sums wrap at 32 bits",
         false,
         72,
         1,
         {0, 0, 0, 0, 0, 0, 1 << 30},
         [&](TKelvoXMChannel& C) { C.Position = At(5, 1u << 31), C.Step = 0, C.VolumeLeft = 1; },
         1,
         {0},
         nullptr},
        {"centred ramp steps before the gain and copies the left volume",
         true,
         60,
         1,
         {1, 1, 1, 1},
         [&](TKelvoXMChannel& C) {
             // Entry 60 is linear, mono sample, ramp, centred. Each frame adds 65536, so the gains
             // on the constant sample are 16, 32, 48 and 64. RampVolumeRight's -5 is replaced by
             // the left volume at the end.
             C.Position = 0, C.Step = One / 4, C.RampVolumeLeft = 0, C.RampDeltaLeft = 65536, C.RampVolumeRight = -5;
         },
         4,
         {16, 16, 32, 32, 48, 48, 64, 64},
         [&](const TKelvoXMChannel& C) {
             EXPECT_EQ(C.RampVolumeLeft, 262144);
             EXPECT_EQ(C.RampVolumeRight, 262144);
         }},
        {"a ramp volume of -1 gives the gain -1",
         false,
         6,
         1,
         {7},
         [&](TKelvoXMChannel& C) { C.Position = 0, C.Step = 0, C.RampVolumeLeft = 0, C.RampDeltaLeft = -1; },
         1,
         {-7},
         nullptr},
        {"the gain product keeps its low 32 bits",
         false,
         0,
         1,
         {1048576},
         [&](TKelvoXMChannel& C) { C.Position = 0, C.Step = 0, C.VolumeLeft = 4096; },
         1,
         {0},
         nullptr},
        {"low-pass keeps its output as history",
         false,
         2,
         1,
         {100},
         [&](TKelvoXMChannel& C) {
             // Mono entry 2 is nearest with low-pass: (4096 * 100) >> 12 = 100, times 3 is 300,
             // and the old history 5 moves down a slot.
             C.Position = 0, C.Step = 0, C.VolumeLeft = 3, C.FilterA = 4096, C.FilterB = 0, C.FilterC = 0;
             C.FilterHistoryLeft[0] = 5, C.FilterHistoryLeft[1] = 7;
         },
         1,
         {300},
         [&](const TKelvoXMChannel& C) {
             EXPECT_EQ(C.FilterHistoryLeft[0], 100);
             EXPECT_EQ(C.FilterHistoryLeft[1], 5);
         }},
        {"high-pass keeps its output minus its input",
         false,
         4,
         1,
         {100},
         [&](TKelvoXMChannel& C) {
             // Mono entry 4 is nearest with high-pass: the output is the same, but the stored
             // history is 100 - 100 = 0.
             C.Position = 0, C.Step = 0, C.VolumeLeft = 3, C.FilterA = 4096, C.FilterB = 0, C.FilterC = 0;
             C.FilterHistoryLeft[0] = 5, C.FilterHistoryLeft[1] = 7;
         },
         1,
         {300},
         [&](const TKelvoXMChannel& C) {
             EXPECT_EQ(C.FilterHistoryLeft[0], 0);
             EXPECT_EQ(C.FilterHistoryLeft[1], 5);
         }},
        {"a position of -0.5 reads the guard frame before frame 0",
         true,
         48,
         1,
         {1000},
         [&](TKelvoXMChannel& C) { C.Position = -One / 2, C.Step = 0, C.VolumeLeft = 4096; },
         1,
         {500 * 4096, 500 * 4096},
         nullptr},
    };
    for (const TExample& E : Examples) {
        // Each example's values sit after 16 zero values and are followed by 16 more, so guard
        // frames read zero. Length counts frames, not values.
        std::vector<int32_t> Values(E.Values.size() + 32, 0);
        std::copy(E.Values.begin(), E.Values.end(), Values.begin() + 16);
        TKelvoXMSample Sample;
        Sample.Channels = E.Channels;
        Sample.Length = static_cast<int32_t>(E.Values.size() / E.Channels);
        Sample.Data = Values.data() + 16;
        TKelvoXMModule* NoModule = nullptr;
        TKelvoXMChannel Channel(NoModule, 0, false, false);
        Channel.Sample = &Sample;
        E.Set(Channel);
        std::vector<int32_t> Out(E.Expected.size(), 0);
        PKelvoXMBuffer Cursor = Out.data();
        // The table comes from the decoded method, as in the other tests.
        Routine(E.StereoOut, E.Entry)(Cursor, E.Count, Channel, Tables().For(Decode(E.StereoOut, E.Entry).Method));
        EXPECT_EQ(Out, E.Expected) << E.Name;
        if (E.Check)
            E.Check(Channel);
        Channel.Sample = nullptr;
        Sample.Data = nullptr;
    }
}
