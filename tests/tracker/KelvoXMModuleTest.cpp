/*
 * Google Test cases that check the tracker module, its channels, its audio process chains and the
 * player constructor against fixed values. Most tests build a player through GamePlayer and reach
 * the module through its Module pointer. The helpers build chunk streams, each a four-byte id, a
 * dword size and a payload, for the chains' LoadFromStream to read. TRecordingItem appends its tag
 * to a shared string, so the order in which a chain visits its items can be compared as text.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/tracker/GamePlayer.h"
#include "tracker/KelvoXM.h"

namespace {

// Copies all 32 bytes, zeros included, so a comparison also sees the padding and whether a
// terminating zero is present.
std::string Macro(const TKelvoXMMIDIString& S) {
    return std::string(S, 32);
}

// Zero-pads to the 32-byte macro width; Text must be at most 32 characters, or 32 - size wraps
// around.
std::string Padded(const std::string& Text) {
    return Text + std::string(32 - Text.size(), '\0');
}

// Always writes exactly four id bytes, then the payload length as a dword, then the payload, so
// "DATA" with two payload bytes takes 4 + 4 + 2 = 10 bytes.
void PutChunk(TKelvoXMStream& S, const char* Id, const std::string& Payload) {
    S.WriteString(std::string(Id, 4));
    S.WriteDWord(static_cast<uint32_t>(Payload.size()));
    S.WriteString(Payload);
}

// Turns one chunk into a string so it can be nested as the payload of an ITEM chunk.
std::string ItemPayload(const char* Kind, const std::string& Data) {
    TKelvoXMStream S;
    PutChunk(S, Kind, Data);
    return S.ReadAll();
}

// Records the order in which a chain runs its items.
class TRecordingItem : public TKelvoXMAudioProcessChainItem {
public:
    // Log is held by reference, so the string must outlive every item built on it.
    TRecordingItem(TKelvoXMAudioProcessChain* Chain, char Tag, std::string& Log)
        : TKelvoXMAudioProcessChainItem(Chain), Tag(Tag), Log(Log) {}
    void Process() override { Log += Tag; }
    // Logs the lower-case form of the tag: for 'B', 'B' - 'A' + 'a' gives 'b'.
    void Reset() override { Log += static_cast<char>(Tag - 'A' + 'a'); }
    char Tag;
    std::string& Log;
};

} // namespace

// A fresh module has TickCounter equal to Speed, default volumes and tempo, and empty instrument,
// pattern and chain slots.
TEST(KelvoXMModule, ConstructedEmpty) {
    auto Player = GamePlayer();
    TKelvoXMModule& M = *Player->Module;
    EXPECT_EQ(M.Player, Player.get());
    EXPECT_EQ(M.GlobalVolume, 64);
    EXPECT_EQ(M.MixVolume, 128);
    EXPECT_EQ(M.InitialSpeed, 6);
    EXPECT_EQ(M.InitialTempo, 125);
    EXPECT_EQ(M.Speed, 6);
    EXPECT_EQ(M.TickCounter, 6) << "the first tick starts a row";
    EXPECT_TRUE(M.LinearFrequencies);
    EXPECT_FALSE(M.Loaded);
    EXPECT_FALSE(M.MIDIConfigLoaded);
    // Checks all 256 slots of each table and all three channel sets: pattern channels know their
    // index, set A is marked Background, set B is marked SecondSet and points back to the module.
    for (int I = 0; I < 256; ++I) {
        EXPECT_EQ(M.Instruments[I], nullptr);
        EXPECT_TRUE(M.Patterns[I].IsEmpty());
        EXPECT_EQ(M.Chains[I], nullptr);
        EXPECT_EQ(M.PatternChannels[I]->Index, I);
        EXPECT_FALSE(M.PatternChannels[I]->Background);
        EXPECT_TRUE(M.BackgroundChannelsA[I]->Background);
        EXPECT_FALSE(M.BackgroundChannelsA[I]->SecondSet);
        EXPECT_TRUE(M.BackgroundChannelsB[I]->SecondSet);
        EXPECT_EQ(M.BackgroundChannelsB[I]->Module, &M);
    }
    EXPECT_EQ(Macro(M.MIDIConfig.Fixed[1]), Padded("F0F00108"));
}

// SetDefaultMIDIMacros must rewrite the whole configuration, not only the slots that carry
// defaults.
TEST(KelvoXMModule, DefaultMIDIConfigurationImage) {
    // The "MIDI" chunk's byte image: 32-byte macros, globals at 0, SF0.. at 288, Z80.. at 800.
    std::vector<uint8_t> Expected(4896, 0);
    auto Put = [&](size_t Offset, const std::string& Text) {
        std::memcpy(&Expected[Offset], Text.data(), Text.size());
    };
    // Global slots are 32 bytes apart, so "9c n v" at 96 is slot 3 and "Cc p" at 256 is slot 8.
    Put(0, "FF");
    Put(32, "FC");
    Put(96, "9c n v");
    Put(128, "9c n 0");
    Put(256, "Cc p");
    Put(288, "F0F000z");
    const char* Cutoffs[16] = {"00", "08", "10", "18", "20", "28", "30", "38",
                               "40", "48", "50", "58", "60", "68", "70", "78"};
    for (size_t I = 0; I < 16; ++I)
        Put(800 + 32 * I, std::string("F0F001") + Cutoffs[I]);
    auto Player = GamePlayer();
    TKelvoXMModule& M = *Player->Module;
    // Fixed[100] lies at 800 + 3200 = 4000, well past the defaults, so the 'x' bytes only
    // disappear if the whole area is cleared.
    std::memset(M.MIDIConfig.Fixed[100], 'x', 32);
    M.MIDIConfigLoaded = true;
    M.SetDefaultMIDIMacros();
    // The memcmp treats the configuration as a raw 4896-byte image, so its layout must match the
    // offsets above exactly.
    EXPECT_EQ(std::memcmp(&M.MIDIConfig, Expected.data(), Expected.size()), 0);
    EXPECT_FALSE(M.MIDIConfigLoaded);
}

// SetMIDIMacro overwrites all 32 bytes: short text is zero-padded over the old 'x' bytes, text
// longer than 32 is cut, and empty text leaves only zeros.
TEST(KelvoXMModule, SetMIDIMacroCutsAndPads) {
    TKelvoXMMIDIString S;
    std::memset(S, 'x', 32);
    TKelvoXMModule::SetMIDIMacro(S, "FF");
    EXPECT_EQ(Macro(S), Padded("FF"));
    const std::string Long = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
    TKelvoXMModule::SetMIDIMacro(S, Long);
    EXPECT_EQ(Macro(S), Long.substr(0, 32)) << "no terminating zero";
    TKelvoXMModule::SetMIDIMacro(S, "");
    EXPECT_EQ(Macro(S), Padded(""));
}

// Clear drops song content and playback state, but keeps ChannelCount, MixVolume, each channel's
// Name and DefaultPanning, and each pattern's row count.
TEST(KelvoXMModule, ClearReturnsToAnEmptySong) {
    auto Player = GamePlayer();
    TKelvoXMModule& M = *Player->Module;
    // A loaded song, as the loaders would leave it.
    M.Name = "song";
    M.ChannelCount = 8;
    M.MixVolume = 256;
    M.GlobalVolume = 20;
    M.OrderCount = 3;
    M.Orders[1] = 5;
    M.InitialSpeed = 3;
    M.LinearFrequencies = false;
    M.Loaded = true;
    M.MIDIConfigLoaded = true;
    M.DeclickLeft = 99;
    M.Instruments[1] = std::make_unique<TKelvoXMInstrument>();
    M.Patterns[5].Resize(64, 8);
    M.Patterns[5].SetNote(0, 0, {1, 1, 0, 0, 0});
    M.Chains[2] = std::make_unique<TKelvoXMAudioProcessChain>(&M, 1024, 2);
    M.FXData[42].WriteDWord(7);
    M.PatternChannels[3]->BusNumber = 2;
    M.PatternChannels[3]->EffectBus = 2;
    M.PatternChannels[3]->Active = true;
    M.PatternChannels[3]->Name = "bass";
    M.PatternChannels[3]->DefaultPanning = 40;
    M.Speed = 2;

    // The second pass runs Clear on an already cleared module and must give the same result.
    for (int Pass = 0; Pass < 2; ++Pass) {
        M.Clear();
        EXPECT_EQ(M.Name, "");
        EXPECT_EQ(M.ChannelCount, 8) << "kept";
        EXPECT_EQ(M.MixVolume, 256) << "kept";
        EXPECT_EQ(M.GlobalVolume, 64);
        EXPECT_EQ(M.OrderCount, 0);
        EXPECT_EQ(M.Orders[1], 0);
        EXPECT_EQ(M.InitialSpeed, 6);
        EXPECT_EQ(M.Speed, 6);
        EXPECT_TRUE(M.LinearFrequencies);
        EXPECT_FALSE(M.Loaded);
        EXPECT_FALSE(M.MIDIConfigLoaded);
        EXPECT_EQ(M.DeclickLeft, 0);
        EXPECT_EQ(M.Instruments[1], nullptr);
        EXPECT_EQ(M.Patterns[5].Rows, 64) << "rows stay, cells go";
        EXPECT_TRUE(M.Patterns[5].Notes.empty());
        EXPECT_EQ(M.Chains[2], nullptr);
        EXPECT_EQ(M.FXData[42].Size(), 0);
        const TKelvoXMChannel& C = *M.PatternChannels[3];
        EXPECT_EQ(C.BusNumber, 0);
        EXPECT_EQ(C.EffectBus, 0);
        EXPECT_FALSE(C.Active);
        EXPECT_EQ(C.Name, "bass") << "kept";
        EXPECT_EQ(C.Panning, 40) << "reset to the kept default";
    }
}

// Reset clears envelopes, ramps, filter history, LFO positions, effect memories and pattern-loop
// state, while Name, DefaultPanning and RampRemaining survive.
TEST(KelvoXMChannel, ResetAndAssign) {
    auto Player = GamePlayer();
    TKelvoXMModule& M = *Player->Module;
    TKelvoXMChannel& C = *M.PatternChannels[0];
    TKelvoXMEnvelope Envelope;
    C.VolumeEnvelope.Envelope = &Envelope;
    C.VolumeEnvelope.KeyHeld = false;
    C.Active = true;
    C.RampVolumeLeft = 5;
    C.RampRemaining = 77;
    C.FilterHistoryLeft[0] = 3;
    C.FilterCutoff = 10;
    C.VibratoWaveform = 4;
    C.VibratoPosition = 17;
    C.TremoloPosition = 9;
    C.FadeOutVolume = 0;
    C.VolumeSlideStep = 6;
    C.PortaUpSpeed = 3;
    C.PatternLoopRow = 12;
    C.PatternLoopCount = 2;
    C.PatternLoopActive = true;
    C.Name = "lead";
    C.DefaultPanning = 64;
    C.Reset();
    EXPECT_FALSE(C.Active);
    EXPECT_EQ(C.VolumeEnvelope.Envelope, nullptr);
    EXPECT_TRUE(C.VolumeEnvelope.KeyHeld);
    EXPECT_EQ(C.RampVolumeLeft, 0);
    EXPECT_EQ(C.RampRemaining, 77) << "kept";
    EXPECT_EQ(C.Name, "lead") << "kept";
    EXPECT_EQ(C.Panning, 64) << "from the default panning, which is kept";
    EXPECT_EQ(C.FilterHistoryLeft[0], 0);
    // After Reset the filter is fully open at 127 and the fade-out volume is back at 65536.
    EXPECT_EQ(C.FilterCutoff, 127);
    EXPECT_EQ(C.VibratoWaveform, 0);
    EXPECT_EQ(C.VibratoPosition, 0);
    EXPECT_EQ(C.TremoloPosition, 0);
    EXPECT_EQ(C.FadeOutVolume, 65536);
    // A second play starts from what loading left, not from what the first pass left.
    EXPECT_EQ(C.VolumeSlideStep, 0);
    EXPECT_EQ(C.PortaUpSpeed, 0);
    EXPECT_EQ(C.PatternLoopRow, 0);
    EXPECT_EQ(C.PatternLoopCount, 0);
    EXPECT_FALSE(C.PatternLoopActive);
    C.DefaultPanning = 128;

    // Assign copies the playing state into a background channel, but the target keeps its own
    // Background and SecondSet flags.
    C.VolumeEnvelope.Envelope = &Envelope;
    C.Position = int64_t{7} << 32;
    C.Name = "x";
    TKelvoXMChannel& Copy = *M.BackgroundChannelsB[5];
    Copy.Assign(C);
    EXPECT_TRUE(Copy.Background);
    EXPECT_TRUE(Copy.SecondSet);
    EXPECT_EQ(Copy.Position, C.Position);
    EXPECT_EQ(Copy.Index, 0);
    // The envelope pointer is shared by both channels, while each channel keeps its own copy of
    // the cursor position.
    EXPECT_EQ(Copy.VolumeEnvelope.Envelope, &Envelope);
    Copy.VolumeEnvelope.Position = 99;
    EXPECT_NE(C.VolumeEnvelope.Position, 99) << "the cursors are copies";
}

// HandOverLastOutput moves the last output sample into a declick accumulator and zeroes it on the
// channel.
TEST(KelvoXMChannel, LastOutputGoesToTheBusOrTheMaster) {
    auto Player = GamePlayer();
    TKelvoXMModule& M = *Player->Module;
    TKelvoXMChannel& C = *M.PatternChannels[0];
    M.Chains[5] = std::make_unique<TKelvoXMAudioProcessChain>(&M, 16, 2);
    C.BusNumber = 5;
    C.LastOutputLeft = 100;
    C.LastOutputRight = -50;
    // A new chain is not Enabled, so this first hand-over falls through to the module's master
    // accumulators.
    C.HandOverLastOutput();
    EXPECT_EQ(M.DeclickLeft, 100) << "a disabled bus sends it to the master";
    EXPECT_EQ(M.DeclickRight, -50);
    EXPECT_EQ(C.LastOutputLeft, 0);
    // Once the bus is enabled, the value goes to that chain's DeclickLeft, and the master keeps
    // its earlier 100.
    M.Chains[5]->Enabled = true;
    C.LastOutputLeft = 7;
    C.HandOverLastOutput();
    EXPECT_EQ(M.Chains[5]->DeclickLeft, 7);
    EXPECT_EQ(M.DeclickLeft, 100);
}

// Chunks are read in order until STOP, so the NAME chunk that follows it never replaces the first
// name.
TEST(KelvoXMAudioProcessChain, LoadsChunks) {
    auto Player = GamePlayer();
    TKelvoXMModule& M = *Player->Module;
    TKelvoXMAudioProcessChain Chain(&M, 16, 2);
    TKelvoXMStream S;
    PutChunk(S, "NAME", "Reverb bus");
    PutChunk(S, "DATA", std::string("\x01\x07", 2));
    PutChunk(S, "ITEM", ItemPayload("REVE", "skipped"));
    PutChunk(S, "ITEM", ItemPayload("ECHO", "kept bytes"));
    PutChunk(S, "STOP", "");
    PutChunk(S, "NAME", "never read");
    S.SetPosition(0);
    EXPECT_TRUE(Chain.LoadFromStream(S));
    EXPECT_EQ(Chain.Name, "Reverb bus");
    EXPECT_TRUE(Chain.Enabled);
    // After the load the chain is enabled and SecondDataByte holds the DATA chunk's second byte,
    // 7.
    EXPECT_EQ(Chain.SecondDataByte, 7);
    ASSERT_NE(Chain.FirstItem, nullptr);
    EXPECT_EQ(Chain.FirstItem, Chain.LastItem) << "the known kind made no item";
    // Of the two ITEM chunks only ECHO becomes an item; it keeps its kind and its payload unread
    // as raw bytes.
    auto* Item = dynamic_cast<TKelvoXMAudioProcessChainItemUnknown*>(Chain.FirstItem);
    ASSERT_NE(Item, nullptr);
    EXPECT_EQ(std::memcmp(Item->Kind, "ECHO", 4), 0);
    EXPECT_EQ(Item->RawData->ReadAll(), "kept bytes");
    TKelvoXMStream Out;
    Out.WriteString("old");
    // Reading Out afterwards yields only the stored raw bytes; the earlier "old" does not show.
    EXPECT_TRUE(Item->SaveToStream(Out));
    EXPECT_EQ(Out.ReadAll(), "kept bytes");
    TKelvoXMStream Nothing;
    // Chain saving reports failure and leaves the stream at size 0.
    EXPECT_FALSE(Chain.SaveToStream(Nothing));
    EXPECT_EQ(Nothing.Size(), 0);

    // Clear removes the items, disables the chain and puts SecondDataByte back to 255.
    Chain.Clear();
    EXPECT_EQ(Chain.FirstItem, nullptr);
    EXPECT_FALSE(Chain.Enabled);
    EXPECT_EQ(Chain.SecondDataByte, 255);
}

// Each bad case comes after a valid NAME chunk; the load fails, keeps what was read before and
// creates no items.
TEST(KelvoXMAudioProcessChain, RefusesCutChunks) {
    auto Player = GamePlayer();
    TKelvoXMModule& M = *Player->Module;
    struct TCase {
        const char* Name;
        std::string Bytes;
    };
    auto Chunk = [](const char* Id, const std::string& Payload) {
        TKelvoXMStream S;
        PutChunk(S, Id, Payload);
        return S.ReadAll();
    };
    std::string Huge = std::string("NAME") + std::string("\xF0\xFF\xFF\xFF", 4) + "abc";
    std::string ItemTooLong = Chunk("ITEM", std::string("ECHO") + std::string("\x10\x00\x00\x00", 4) + "short");
    const TCase Cases[] = {
        {"a stated size of nearly 4 GiB", Huge},
        {"a DATA chunk of one byte", Chunk("DATA", "\x01")},
        {"an ITEM without its size", Chunk("ITEM", "ECHO\x01")},
        {"item data shorter than stated", ItemTooLong},
    };
    for (const TCase& C : Cases) {
        TKelvoXMAudioProcessChain Chain(&M, 16, 2);
        TKelvoXMStream S;
        S.WriteString(Chunk("NAME", "first"));
        S.WriteString(C.Bytes);
        S.SetPosition(0);
        EXPECT_FALSE(Chain.LoadFromStream(S)) << C.Name;
        EXPECT_EQ(Chain.Name, "first") << C.Name << ": what came before stays";
        EXPECT_EQ(Chain.FirstItem, nullptr) << C.Name;
    }
    // Fewer than 9 bytes left end the load with success.
    TKelvoXMAudioProcessChain Chain(&M, 16, 2);
    TKelvoXMStream S;
    S.WriteString("NAME\x00\x00");
    S.SetPosition(0);
    EXPECT_TRUE(Chain.LoadFromStream(S));
}

// Both logs show that ProcessAndMix and ResetItems visit items from LastItem back to FirstItem:
// InsertFirst of A, B, C builds C, B, A and logs "ABC", while InsertLast builds A, B, C and logs
// "CBA".
TEST(KelvoXMAudioProcessChain, ItemOrderAndLinks) {
    auto Player = GamePlayer();
    TKelvoXMModule& M = *Player->Module;
    for (bool First : {false, true}) {
        std::string Log;
        TKelvoXMAudioProcessChain Chain(&M, 4, 2);
        for (char Tag : {'A', 'B', 'C'}) {
            auto* Item = new TRecordingItem(&Chain, Tag, Log);
            First ? Chain.InsertFirst(Item) : Chain.InsertLast(Item);
        }
        // ProcessAndMix adds into the player's RenderTarget, so a target must be set first.
        Player->RenderTarget = Player->MixBuffer.get();
        Chain.ProcessAndMix(0, 4);
        Chain.ResetItems();
        EXPECT_EQ(Log, First ? "ABCabc" : "CBAcba");
    }
    TKelvoXMAudioProcessChain Chain(&M, 4, 2);
    std::string Log;
    auto* A = new TRecordingItem(&Chain, 'A', Log);
    auto* B = new TRecordingItem(&Chain, 'B', Log);
    auto* C = new TRecordingItem(&Chain, 'C', Log);
    // Inserting before a null item into an empty chain makes B both first and last.
    Chain.InsertBefore(B, nullptr);
    Chain.InsertBefore(A, B);
    Chain.InsertAfter(C, B);
    EXPECT_EQ(Chain.FirstItem, A);
    EXPECT_EQ(Chain.LastItem, C);
    EXPECT_EQ(B->Previous, A);
    EXPECT_EQ(B->Next, C);
    // Unlink rejoins the neighbours, and removing the last items leaves both ends null; the
    // unlinked items are then deleted here.
    Chain.Unlink(B);
    EXPECT_EQ(A->Next, C);
    EXPECT_EQ(C->Previous, A);
    Chain.Unlink(A);
    Chain.Unlink(C);
    EXPECT_EQ(Chain.FirstItem, nullptr);
    EXPECT_EQ(Chain.LastItem, nullptr);
    delete A;
    delete B;
    delete C;
}

// The bus buffer holds two interleaved values per frame, so with 4 frames BusBuffer[0] is frame 0
// left and BusBuffer[7] is frame 3 right.
TEST(KelvoXMAudioProcessChain, ProcessAndMixAddsBufferAndDeclick) {
    auto Player = GamePlayer();
    TKelvoXMModule& M = *Player->Module;
    TKelvoXMAudioProcessChain Chain(&M, 4, 2);
    Player->RenderTarget = Player->MixBuffer.get();
    std::fill_n(Player->RenderTarget, 2 * Player->BufferFrames, 1);
    Chain.ClearBuffer(4);
    Chain.BusBuffer[0] = 10;
    Chain.BusBuffer[7] = 20;
    Chain.DeclickLeft = 1000;
    Chain.DecayDeclick(3);
    // Mixing starts at frame 100, which is index 200 of the interleaved target, and covers three
    // frames. The left declick of 1000 adds 996, 992 and 988 and ends at 988, while BusBuffer[7]
    // in frame 3 is never reached.
    Chain.ProcessAndMix(100, 3);
    const int32_t* T = Player->RenderTarget + 200;
    // Index 199 is the right value of frame 99, before the mixed range, so it keeps the prefilled
    // 1.
    EXPECT_EQ(T[-1], 1);
    EXPECT_EQ(T[0], 1 + 10 + 996);
    EXPECT_EQ(T[1], 1);
    EXPECT_EQ(T[2], 1 + 992);
    EXPECT_EQ(T[4], 1 + 988);
    EXPECT_EQ(T[6], 1) << "only three frames";
    EXPECT_EQ(T[7], 1);
    EXPECT_EQ(Chain.DeclickLeft, 988);
    EXPECT_EQ(Chain.DeclickRight, 0);
}

TEST(KelvoXMPlayer, SizesFromTheArguments) {
    auto Game = GamePlayer();
    EXPECT_EQ(Game->SampleRate, 44100u);
    EXPECT_EQ(Game->Channels, 2);
    // With 16-bit stereo a frame is 4 bytes: 1024 frames make a 4096-byte block, and the mix
    // buffer of 8192 bytes holds 4 bytes for each of 2 values per frame.
    EXPECT_EQ(Game->BlockBytes, 4096);
    EXPECT_EQ(Game->MixBufferBytes, 8192);
    EXPECT_EQ(Game->RingBytes, 4096);
    EXPECT_EQ(Game->BytesPerFrame, 4);
    EXPECT_EQ(Game->ReadPosition, Game->BlockLength);
    EXPECT_EQ(Game->Module->RampFrames, 128);
    EXPECT_EQ(Game->Module->FadeRampFrames, 128);
    EXPECT_EQ(Game->Module->SampleRate, 44100);
    EXPECT_EQ(Game->Module->BufferFrames, 1024);
    EXPECT_EQ(Game->ResamplingMethod, rmWindowedFIR);
    EXPECT_TRUE(Game->Clip);
    EXPECT_TRUE(Game->SongLoop);
    EXPECT_FALSE(Game->Playing);
    EXPECT_EQ(Game->OutputMode, somRingBuffer);
    EXPECT_FALSE(Game->UsesThread);

    // Mono 16-bit output gives a 200-byte block of 100 frames, and three blocks make the 600-byte
    // ring.
    TKelvoXM Odd(0, 100, 3, false, 0, 24, 0);
    EXPECT_EQ(Odd.SampleRate, 44100u) << "rate 0 plays at 44100 Hz";
    EXPECT_EQ(Odd.Bits, 16) << "24 bits become 16";
    EXPECT_EQ(Odd.Channels, 1);
    EXPECT_EQ(Odd.MixBufferBytes, 400) << "a mono mix buffer holds one value per frame";
    EXPECT_EQ(Odd.RingBytes, 600);
    // 10 frames of 8-bit stereo take 20 bytes, and at half the rate RampFrames is 64 instead of
    // 128.
    TKelvoXM Narrow(22050, 10, 1, true, 0, 8, 0);
    EXPECT_EQ(Narrow.BlockBytes, 20);
    EXPECT_EQ(Narrow.Module->RampFrames, 64);

    struct TRefused {
        const char* Name;
        uint32_t Rate;
        int32_t Frames, Blocks;
    };
    // Each case must throw std::invalid_argument: INT32_MAX / 4 stereo frames need more mix buffer
    // bytes than fit in 32 bits, and 2^20 frames of 4 bytes times 2^12 blocks make a 2^34-byte
    // ring.
    const TRefused Refused[] = {
        {"no frames", 44100, 0, 1},
        {"negative frames", 44100, -5, 1},
        {"a mix buffer beyond 32 bits", 44100, INT32_MAX / 4, 1},
        {"a ring beyond 32 bits", 44100, 1 << 20, 1 << 12},
        {"negative blocks", 44100, 1024, -1},
        {"a rate beyond 32 signed bits", 0x80000000u, 1024, 1},
    };
    for (const TRefused& R : Refused)
        EXPECT_THROW(TKelvoXM(R.Rate, R.Frames, R.Blocks, true, 0, 16, 0), std::invalid_argument) << R.Name;
}
