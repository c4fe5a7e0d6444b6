// The module loaders and the XM writer held against players nobody here wrote: libxmp (cells, sample
// lengths, loops, flags and decoded values, including 4-bit DPCM) and libopenmpt (counts, the message,
// pattern and channel names), on real modules from Debian's game data and on the hand-made fixtures.
#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.h>
#include <xmp.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tracker/ModuleFixtures.h"
#include "tracker/KelvoXMModule.h"

using namespace module_fixtures;

namespace {

// Files a Debian package installed whose names end with Suffix, found with dpkg -L.
std::vector<std::string> PackageFiles(const std::string& Package, const std::string& Suffix) {
    std::vector<std::string> Files;
    FILE* Pipe = popen(("dpkg -L " + Package + " 2>/dev/null").c_str(), "r");
    if (!Pipe)
        return Files;
    char Line[4096];
    while (std::fgets(Line, sizeof Line, Pipe)) {
        std::string Path(Line);
        while (!Path.empty() && (Path.back() == '\n' || Path.back() == '\r'))
            Path.pop_back();
        if (Path.size() > Suffix.size() && Path.compare(Path.size() - Suffix.size(), Suffix.size(), Suffix) == 0)
            Files.push_back(Path);
    }
    pclose(Pipe);
    return Files;
}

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
        Loaded = xmp_load_module_from_memory(Context, const_cast<uint8_t*>(Data.data()), static_cast<long>(Data.size())) == 0;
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
            Out << ' ' << ((Sm.flg & XMP_SAMPLE_16BIT) ? reinterpret_cast<const int16_t*>(Sm.data)[K]
                                                       : reinterpret_cast<const int8_t*>(Sm.data)[K]);
    }
    return Out.str();
}

// Our cell as libxmp states it. XM: notes gain an octave and key-off is 0x81, the volume column's set-volume
// range 0x10..0x50 becomes 1..65 (other values turn into a second effect), effects that libxmp does not
// know become none. MOD: panning (8) is dropped and slides with a zero parameter lose their continuation.
xmp_event Expected(const TKelvoXMPatternNote& Cell, bool Xm) {
    xmp_event E{};
    E.note = static_cast<uint8_t>(Cell.Note == 97 && Xm ? XMP_KEY_OFF : Cell.Note ? Cell.Note + 12 : 0);
    E.ins = static_cast<uint8_t>(Cell.Instrument);
    E.fxt = static_cast<uint8_t>(Cell.Effect);
    E.fxp = static_cast<uint8_t>(Cell.EffectParameter);
    if (Xm) {
        E.vol = static_cast<uint8_t>(Cell.Volume >= 0x10 && Cell.Volume <= 0x50 ? Cell.Volume - 0x0F : 0);
        switch (Cell.Effect) {
        case 18: case 19: case 22: case 23: case 24: case 26: case 28: case 30: case 31: case 32:
            E.fxt = E.fxp = 0;
            break;
        default:
            if (Cell.Effect > 34)
                E.fxt = E.fxp = 0;
        }
    } else {
        if (Cell.Effect == 8)
            E.fxt = E.fxp = 0;
        if (E.fxp == 0 && (E.fxt == 1 || E.fxt == 2 || E.fxt == 0x0A))
            E.fxt = 0;
        else if (E.fxp == 0 && E.fxt == 5)
            E.fxt = 3;
        else if (E.fxp == 0 && E.fxt == 6)
            E.fxt = 4;
    }
    return E;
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
    EXPECT_EQ(XM.pat, PatternCount(M));
    for (int32_t I = 0; I < XM.len && I < 256; ++I)
        EXPECT_EQ(XM.xxo[I], M.Orders[I]) << "order " << I;
    int32_t Mismatches = 0;
    for (int32_t P = 0; P < XM.pat; ++P) {
        ASSERT_EQ(XM.xxp[P]->rows, M.Patterns[P].Rows) << "pattern " << P;
        for (int32_t R = 0; R < XM.xxp[P]->rows; ++R)
            for (int32_t C = 0; C < XM.chn; ++C) {
                const xmp_event& Got = X.Event(P, R, C);
                const xmp_event Want = Expected(M.Patterns[P].GetNote(R, C), Xm);
                const bool Same = Got.note == Want.note && Got.ins == Want.ins && Got.fxt == Want.fxt &&
                                  Got.fxp == Want.fxp && (!Xm || Got.vol == Want.vol);
                if (!Same && ++Mismatches <= 5)
                    ADD_FAILURE() << "pattern " << P << " row " << R << " channel " << C << ": libxmp " << int(Got.note)
                                  << ',' << int(Got.ins) << ',' << int(Got.vol) << ',' << int(Got.fxt) << ','
                                  << int(Got.fxp) << " ours " << int(Want.note) << ',' << int(Want.ins) << ','
                                  << int(Want.vol) << ',' << int(Want.fxt) << ',' << int(Want.fxp);
            }
    }
    EXPECT_EQ(Mismatches, 0);
    int32_t Compared = 0;
    for (int32_t I = 1; I < 256; ++I) {
        if (!M.Instruments[I])
            continue;
        ASSERT_LE(I, XM.ins);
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
            EXPECT_EQ(Values(*S), Theirs);
            ++Compared;
        }
    }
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
    for (const std::string& File : FixtureNames()) {
        // libxmp reads MOD DPCM data as plain bytes.
        if (File == "dpcm.mod")
            continue;
        const Bytes Data = ReadBytes(FixtureDir() + File);
        TKelvoXMModule M(nullptr);
        ASSERT_TRUE(LoadBytes(M, Data)) << File;
        ExpectAgreesWithLibxmp(M, Data, File);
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
    Files.push_back(std::string(PLIMBO_SOURCE_DIR) + "/assets/music/titlescreen.xm");
    ASSERT_EQ(Files.size(), 5u);
    for (const std::string& File : Files) {
        const Bytes Original = ReadBytes(File);
        TKelvoXMModule M(nullptr);
        ASSERT_TRUE(LoadBytes(M, Original)) << File;
        TKelvoXMStream Out;
        ASSERT_TRUE(M.SaveToStream(Out, 100)) << File;
        const Bytes Saved = StreamBytes(Out);
        EXPECT_EQ(XmpDump(Original), XmpDump(Saved)) << File;
        const Bytes A = XmpRender(Original, 20);
        ASSERT_GT(A.size(), 44100u * 4) << File;
        EXPECT_TRUE(A == XmpRender(Saved, 20)) << File << ": renders differ";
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
