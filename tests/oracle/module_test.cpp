// The module loaders and the XM writer held against players nobody here wrote: libxmp (cells, sample
// lengths, loops, flags and decoded values, including 4-bit DPCM) and libopenmpt (counts, the message,
// pattern and channel names), on real modules from Debian's game data and on the hand-made fixtures.
#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.h>
#include <xmp.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/oracle/DebianFiles.h"
#include "tests/tracker/ModuleFixtures.h"
#include "tracker/KelvoXMModule.h"

using namespace module_fixtures;

namespace {

using debian_files::PackageFiles;

std::vector<std::string> RealModules() {
    std::vector<std::string> Files = PackageFiles("tecnoballz-data", ".mod");
    const std::vector<std::string> Xms = PackageFiles("powermanga-data", ".zik");
    Files.insert(Files.end(), Xms.begin(), Xms.end());
    return Files;
}

bool IsXM(const Bytes& Data) {
    return Data.size() >= 17 && std::memcmp(Data.data(), "Extended Module: ", 17) == 0;
}

struct TXmp {
    xmp_context Context = xmp_create_context();
    xmp_module_info Info{};
    bool Loaded = false;
    explicit TXmp(const Bytes& Data) {
        Loaded = xmp_load_module_from_memory(Context, const_cast<uint8_t*>(Data.data()),
                                             static_cast<long>(Data.size())) == 0;
        if (Loaded)
            xmp_get_module_info(Context, &Info);
    }
    ~TXmp() {
        if (Loaded)
            xmp_release_module(Context);
        xmp_free_context(Context);
    }
    const xmp_module& Mod() const { return *Info.mod; }
    const xmp_event& Event(int32_t Pattern, int32_t Row, int32_t Channel) const {
        return Mod().xxt[Mod().xxp[Pattern]->index[Channel]]->event[Row];
    }
};

// Everything libxmp reads from a module, as text: counts, orders, every cell and every sample.
std::string XmpDump(const Bytes& Data) {
    TXmp X(Data);
    if (!X.Loaded)
        return "not loaded";
    const xmp_module& M = X.Mod();
    std::ostringstream Out;
    Out << "chn " << M.chn << " len " << M.len << " rst " << M.rst << " pat " << M.pat << " ins " << M.ins << " smp "
        << M.smp << " spd " << M.spd << " bpm " << M.bpm << "\norders";
    for (int32_t I = 0; I < M.len; ++I)
        Out << ' ' << int(M.xxo[I]);
    for (int32_t P = 0; P < M.pat; ++P) {
        Out << "\npattern " << P << " rows " << M.xxp[P]->rows << ':';
        for (int32_t R = 0; R < M.xxp[P]->rows; ++R)
            for (int32_t C = 0; C < M.chn; ++C) {
                const xmp_event& E = X.Event(P, R, C);
                Out << ' ' << int(E.note) << ',' << int(E.ins) << ',' << int(E.vol) << ',' << int(E.fxt) << ','
                    << int(E.fxp) << ',' << int(E.f2t) << ',' << int(E.f2p);
            }
    }
    for (int32_t I = 0; I < M.ins; ++I) {
        const xmp_instrument& In = M.xxi[I];
        Out << "\ninstrument " << I << " nsm " << In.nsm << " rls " << In.rls << " env " << In.aei.flg << ','
            << In.aei.npt << ',' << In.aei.sus << ',' << In.aei.lps << ',' << In.aei.lpe;
        for (int32_t K = 0; K < In.aei.npt && K < XMP_MAX_ENV_POINTS; ++K)
            Out << ' ' << In.aei.data[2 * K] << ':' << In.aei.data[2 * K + 1];
        for (int32_t J = 0; J < In.nsm; ++J)
            Out << " sub " << In.sub[J].sid << ',' << In.sub[J].vol << ',' << In.sub[J].pan << ',' << In.sub[J].xpo
                << ',' << In.sub[J].fin;
    }
    for (int32_t S = 0; S < M.smp; ++S) {
        const xmp_sample& Sm = M.xxs[S];
        Out << "\nsample " << S << " len " << Sm.len << " lps " << Sm.lps << " lpe " << Sm.lpe << " flg " << Sm.flg
            << ':';
        for (int32_t K = 0; Sm.data && K < Sm.len; ++K)
            Out << ' '
                << ((Sm.flg & XMP_SAMPLE_16BIT) ? reinterpret_cast<const int16_t*>(Sm.data)[K]
                                                : reinterpret_cast<const int8_t*>(Sm.data)[K]);
    }
    return Out.str();
}

struct TXmpVolumeColumn {
    int32_t Volume = 0;
    int32_t Effect = 0;
    int32_t Parameter = 0;
};

// How libxmp reads an XM volume-column byte, as it reads each of the 256 values: set-volume bytes
// 0x10..0x50 become volumes 1..65, the commands a second effect in its own numbering, the rest nothing.
TXmpVolumeColumn XmpVolumeColumn(int32_t Byte) {
    const int32_t X = Byte & 0x0F;
    switch (Byte >> 4) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
        return Byte <= 0x50 ? TXmpVolumeColumn{Byte - 0x0F} : TXmpVolumeColumn{};
    case 6:
        return {0, 164, X};
    case 7:
        return {0, 164, X << 4};
    case 8:
        return {0, 0x0E, 0xB0 | X};
    case 9:
        return {0, 0x0E, 0xA0 | X};
    case 0xA:
        return {0, 4, X << 4};
    case 0xB:
        return {0, 4, X};
    case 0xC:
        return {0, 8, X << 4};
    case 0xD:
        return {0, 181, X << 4};
    case 0xE:
        return {0, 181, X};
    case 0xF:
        return {0, 3, X << 4};
    default:
        return {};
    }
}

// Whether libxmp's cell states our cell. Notes: libxmp counts an octave higher and writes key-off as
// 0x81. The XM volume column as XmpVolumeColumn reads it (a MOD has none). Effects may come raw or as
// libxmp translates them: XM effects it does not know become effect 0 with their parameter kept (as it
// reads every effect byte); in MODs it may drop panning (8) and turn slides without a parameter into none
// or their plain forms.
bool Agrees(const xmp_event& Got, const TKelvoXMPatternNote& Cell, bool Xm) {
    const int32_t Note = Cell.Note == 97 && Xm ? XMP_KEY_OFF : Cell.Note ? Cell.Note + 12 : 0;
    if (Got.note != Note || Got.ins != Cell.Instrument)
        return false;
    const TXmpVolumeColumn Column = Xm ? XmpVolumeColumn(Cell.Volume) : TXmpVolumeColumn{};
    if (Got.vol != Column.Volume || Got.f2t != Column.Effect || Got.f2p != Column.Parameter)
        return false;
    if (Got.fxt == Cell.Effect && Got.fxp == Cell.EffectParameter)
        return true;
    const bool None = Got.fxt == 0 && Got.fxp == 0;
    if (Xm) {
        static constexpr int32_t Unknown[] = {18, 19, 22, 23, 24, 26, 28, 30, 31, 32};
        const bool Known =
            Cell.Effect <= 34 && std::find(std::begin(Unknown), std::end(Unknown), Cell.Effect) == std::end(Unknown);
        return !Known && Got.fxt == 0 && Got.fxp == Cell.EffectParameter;
    }
    if (Cell.Effect == 8)
        return None;
    if (Cell.EffectParameter != 0 || Got.fxp != 0)
        return false;
    switch (Cell.Effect) {
    case 1:
    case 2:
    case 0x0A:
        return Got.fxt == 0;
    case 5:
        return Got.fxt == 3;
    case 6:
        return Got.fxt == 4;
    default:
        return false;
    }
}

// libxmp writes the first frames of a loop over the frames after its end, ready for its interpolator, so
// those few frames hold the loop start's values there; every other frame must be the same.
void ExpectSameValues(const std::vector<int32_t>& Ours, const std::vector<int32_t>& Theirs, const xmp_sample& XS) {
    ASSERT_EQ(Ours.size(), Theirs.size());
    const bool Loop = (XS.flg & XMP_SAMPLE_LOOP) != 0;
    const bool PingPong = (XS.flg & XMP_SAMPLE_LOOP_BIDIR) != 0;
    int32_t Mismatches = 0;
    for (int32_t K = 0; K < static_cast<int32_t>(Ours.size()); ++K) {
        if (Ours[K] == Theirs[K])
            continue;
        const int32_t After = K - XS.lpe;
        if (Loop && After >= 0 && (PingPong || After < 4)) {
            const int32_t From = PingPong ? XS.lpe - 1 - After : XS.lps + After;
            if (From >= 0 && From < K && Theirs[K] == Ours[From])
                continue;
        }
        if (++Mismatches <= 5)
            ADD_FAILURE() << "frame " << K << ": libxmp " << Theirs[K] << " ours " << Ours[K];
    }
    EXPECT_EQ(Mismatches, 0);
}

int32_t PatternCount(const TKelvoXMModule& M) {
    for (int32_t P = 255; P >= 0; --P)
        if (M.Patterns[P].Rows > 0)
            return P + 1;
    return 0;
}

// Our module against libxmp's reading of the same file.
void ExpectAgreesWithLibxmp(const TKelvoXMModule& M, const Bytes& Data, const std::string& Name) {
    SCOPED_TRACE(Name);
    TXmp X(Data);
    ASSERT_TRUE(X.Loaded);
    const xmp_module& XM = X.Mod();
    const bool Xm = IsXM(Data);
    EXPECT_EQ(XM.chn, M.ChannelCount);
    EXPECT_EQ(XM.len, M.OrderCount);
    // libxmp gives every XM one more pattern than the file has, an empty one of 64 rows.
    const int32_t Patterns = PatternCount(M);
    EXPECT_EQ(XM.pat, Patterns + (Xm ? 1 : 0));
    if (Xm && XM.pat == Patterns + 1) {
        for (int32_t R = 0; R < XM.xxp[Patterns]->rows; ++R)
            for (int32_t C = 0; C < XM.chn; ++C)
                EXPECT_EQ(X.Event(Patterns, R, C).note, 0) << "libxmp's added pattern";
    }
    for (int32_t I = 0; I < XM.len && I < 256; ++I)
        EXPECT_EQ(XM.xxo[I], M.Orders[I]) << "order " << I;
    int32_t Mismatches = 0;
    for (int32_t P = 0; P < std::min(XM.pat, Patterns); ++P) {
        ASSERT_EQ(XM.xxp[P]->rows, M.Patterns[P].Rows) << "pattern " << P;
        for (int32_t R = 0; R < XM.xxp[P]->rows; ++R)
            for (int32_t C = 0; C < XM.chn; ++C) {
                const xmp_event& Got = X.Event(P, R, C);
                const TKelvoXMPatternNote Cell = M.Patterns[P].GetNote(R, C);
                if (!Agrees(Got, Cell, Xm) && ++Mismatches <= 5)
                    ADD_FAILURE() << "pattern " << P << " row " << R << " channel " << C << ": libxmp " << int(Got.note)
                                  << ',' << int(Got.ins) << ',' << int(Got.vol) << ',' << int(Got.fxt) << ','
                                  << int(Got.fxp) << " ours " << Cell.Note << ',' << Cell.Instrument << ','
                                  << Cell.Volume << ',' << Cell.Effect << ',' << Cell.EffectParameter;
            }
    }
    EXPECT_EQ(Mismatches, 0);
    int32_t Compared = 0;
    int32_t Instruments = 0;
    for (int32_t I = 1; I < 256; ++I) {
        if (!M.Instruments[I])
            continue;
        ASSERT_LE(I, XM.ins);
        Instruments = I;
        const xmp_instrument& In = XM.xxi[I - 1];
        for (int32_t J = 0; J < 256; ++J) {
            const TKelvoXMSample* S = M.Instruments[I]->Samples[J].get();
            // libxmp does not keep empty samples in MODs, and Debian's libxmp has no stereo samples.
            if (!S || S->Length == 0 || S->Channels != 1)
                continue;
            SCOPED_TRACE("instrument " + std::to_string(I) + " sample " + std::to_string(J));
            ASSERT_LT(J, In.nsm);
            const xmp_sample& XS = XM.xxs[In.sub[J].sid];
            EXPECT_EQ(XS.len, S->Length);
            EXPECT_EQ((XS.flg & XMP_SAMPLE_16BIT) != 0, S->Bits == 16);
            EXPECT_EQ((XS.flg & XMP_SAMPLE_LOOP) != 0, S->Loop);
            if (S->Loop) {
                EXPECT_EQ((XS.flg & XMP_SAMPLE_LOOP_BIDIR) != 0, S->PingPong);
                EXPECT_EQ(XS.lps, S->LoopStart);
                EXPECT_EQ(XS.lpe, S->LoopStart + S->LoopLength);
            }
            std::vector<int32_t> Theirs;
            for (int32_t K = 0; XS.data && K < XS.len; ++K)
                Theirs.push_back((XS.flg & XMP_SAMPLE_16BIT) ? reinterpret_cast<const int16_t*>(XS.data)[K]
                                                             : reinterpret_cast<const int8_t*>(XS.data)[K] * 256);
            ExpectSameValues(Values(*S), Theirs, XS);
            ++Compared;
        }
    }
    EXPECT_EQ(XM.ins, Instruments);
    EXPECT_GT(Compared, 0);
}

struct TOpenmpt {
    openmpt_module* Module = nullptr;
    explicit TOpenmpt(const Bytes& Data) {
        Module = openmpt_module_create_from_memory2(Data.data(), Data.size(), nullptr, nullptr, nullptr, nullptr,
                                                    nullptr, nullptr, nullptr);
    }
    ~TOpenmpt() {
        if (Module)
            openmpt_module_destroy(Module);
    }
    std::string Text(const char* Value) {
        std::string S = Value ? Value : "";
        openmpt_free_string(Value);
        return S;
    }
};

TEST(ModuleOracle, RealModulesLoadAndAgreeWithLibxmpAndLibopenmpt) {
    const std::vector<std::string> Files = RealModules();
    ASSERT_EQ(Files.size(), 18u) << "tecnoballz-data (15 .mod) and powermanga-data (3 .zik) must be installed";
    int32_t XmsUnderModNames = 0;
    for (const std::string& File : Files) {
        const Bytes Data = ReadBytes(File);
        TKelvoXMModule M(nullptr);
        ASSERT_TRUE(LoadBytes(M, Data)) << File;
        XmsUnderModNames += IsXM(Data) && File.ends_with(".mod");
        ExpectAgreesWithLibxmp(M, Data, File);

        TOpenmpt O(Data);
        ASSERT_NE(O.Module, nullptr) << File;
        int32_t Samples = 0;
        for (int32_t I = 1; I < 256; ++I)
            if (M.Instruments[I])
                for (const auto& S : M.Instruments[I]->Samples)
                    Samples += S != nullptr;
        EXPECT_EQ(openmpt_module_get_num_orders(O.Module), M.OrderCount) << File;
        EXPECT_EQ(openmpt_module_get_num_patterns(O.Module), PatternCount(M)) << File;
        EXPECT_EQ(openmpt_module_get_num_channels(O.Module), M.ChannelCount) << File;
        EXPECT_EQ(openmpt_module_get_num_samples(O.Module), Samples) << File;
        int32_t Instruments = 0;
        if (IsXM(Data))
            for (int32_t I = 1; I < 256; ++I)
                if (M.Instruments[I])
                    Instruments = I;
        EXPECT_EQ(openmpt_module_get_num_instruments(O.Module), Instruments) << File;
    }
    EXPECT_EQ(XmsUnderModNames, 1) << "one tecnoballz .mod is an XM, recognised by its content";
}

TEST(ModuleOracle, FixturesAgreeWithLibxmpIncludingDPCM) {
    // The fixtures whose layout both readers agree on: libxmp reads FLT8 patterns in the two-halves layout,
    // reads MOD DPCM data as plain bytes and refuses the corners that features.xm tries (14 envelope points,
    // a 280-byte header, stereo samples).
    for (const std::string File :
         {"dpcm.xm", "version0103.xm", "version0102.xm", "fifteen.mod", "eight.mod", "twelve.mod"}) {
        const Bytes Data = ReadBytes(FixtureDir() + File);
        TKelvoXMModule M(nullptr);
        ASSERT_TRUE(LoadBytes(M, Data)) << File;
        ExpectAgreesWithLibxmp(M, Data, File);
    }
}

// The first line where two dumps differ, cut short, or nothing when they are the same.
std::string FirstDifference(const std::string& A, const std::string& B) {
    std::istringstream InA(A), InB(B);
    std::string LineA, LineB;
    while (true) {
        const bool MoreA = static_cast<bool>(std::getline(InA, LineA));
        const bool MoreB = static_cast<bool>(std::getline(InB, LineB));
        if (!MoreA && !MoreB)
            return "";
        if (MoreA != MoreB || LineA != LineB)
            return (MoreA ? LineA.substr(0, 200) : "(end)") + "\n  against\n" +
                   (MoreB ? LineB.substr(0, 200) : "(end)");
    }
}

// Renders Seconds of the module with libxmp in the FastTracker 2 player mode, so that the tracker name in
// the file cannot select different quirks.
Bytes XmpRender(const Bytes& Data, int32_t Seconds) {
    TXmp X(Data);
    Bytes Out;
    if (!X.Loaded)
        return Out;
    xmp_set_player(X.Context, XMP_PLAYER_MODE, XMP_MODE_FT2);
    if (xmp_start_player(X.Context, 44100, 0) != 0)
        return Out;
    xmp_frame_info Frame{};
    while (Out.size() < static_cast<size_t>(Seconds) * 44100 * 4 && xmp_play_frame(X.Context) == 0) {
        xmp_get_frame_info(X.Context, &Frame);
        if (Frame.loop_count > 0)
            break;
        const auto* B = static_cast<const uint8_t*>(Frame.buffer);
        Out.insert(Out.end(), B, B + Frame.buffer_size);
    }
    xmp_end_player(X.Context);
    return Out;
}

TEST(ModuleOracle, SavedXMsReadTheSameInLibxmpAndRenderIdentically) {
    std::vector<std::string> Files;
    for (const std::string& File : RealModules())
        if (IsXM(ReadBytes(File)))
            Files.push_back(File);
    Files.push_back(std::string(PLIMBO_SOURCE_DIR "/assets/music/titlescreen.xm"));
    ASSERT_EQ(Files.size(), 5u);
    for (const std::string& File : Files) {
        const Bytes Original = ReadBytes(File);
        TKelvoXMModule M(nullptr);
        ASSERT_TRUE(LoadBytes(M, Original)) << File;
        TKelvoXMStream Out;
        ASSERT_TRUE(M.SaveToStream(Out, 100)) << File;
        const Bytes Saved = StreamBytes(Out);
        EXPECT_EQ(FirstDifference(XmpDump(Original), XmpDump(Saved)), "") << File;
        // The whole song, up to where it loops (none of these runs five minutes).
        const Bytes A = XmpRender(Original, 300);
        ASSERT_GT(A.size(), 60u * 44100 * 4) << File;
        EXPECT_TRUE(A == XmpRender(Saved, 300)) << File << ": renders differ";
        TKelvoXMModule Back(nullptr);
        ASSERT_TRUE(LoadBytes(Back, Saved));
        ExpectSameModule(M, Back, File);
    }
}

TEST(ModuleOracle, LibopenmptReadsBackTheSavedMessageAndNames) {
    TKelvoXMModule M(nullptr);
    ASSERT_TRUE(LoadBytes(M, ReadBytes(FixtureDir() + "features.xm")));
    TKelvoXMStream Out;
    ASSERT_TRUE(M.SaveToStream(Out, 100));
    TOpenmpt O(StreamBytes(Out));
    ASSERT_NE(O.Module, nullptr);
    const std::string Message = O.Text(openmpt_module_get_metadata(O.Module, "message"));
    EXPECT_TRUE(Message == "A\nB" || Message == "A\rB" || Message == "A\r\nB") << Message;
    EXPECT_EQ(O.Text(openmpt_module_get_pattern_name(O.Module, 0)), "intro");
    EXPECT_EQ(O.Text(openmpt_module_get_pattern_name(O.Module, 1)), "second");
    EXPECT_EQ(O.Text(openmpt_module_get_channel_name(O.Module, 0)), "bass");
    EXPECT_EQ(O.Text(openmpt_module_get_channel_name(O.Module, 2)), "lead line");
}

} // namespace
