// The sequencer: one tick of the song, run by the player whenever a tick's frames are used up. Inside a row
// it runs every channel's tick effects; at a row's start it finds the next row to play, hands each pattern
// channel its cell and runs the row effects. Every tick ends with the update of all three channel sets.
#include <algorithm>

#include "tracker/KelvoXM.h"
#include "tracker/KelvoXMModule.h"

void TKelvoXMModule::ProcessTick() {
    const int32_t Channels = std::clamp(ChannelCount, 0, 256);
    TickCounter = static_cast<int32_t>(static_cast<uint32_t>(TickCounter) + 1);
    if (TickCounter < (int64_t{PatternDelay} + 1) * Speed) {
        for (int32_t I = 0; I < Channels; ++I) {
            TKelvoXMChannel& Channel = *PatternChannels[I];
            Channel.Tick = TickCounter;
            Channel.ProcessTickEffects(Channel.Cell);
        }
        // A silent background channel runs no effects; it comes back only as a fresh copy of a voice.
        for (TKelvoXMChannels* Set : {&BackgroundChannelsA, &BackgroundChannelsB})
            for (auto& Channel : *Set)
                if (Channel->Active) {
                    Channel->Tick = TickCounter;
                    Channel->ProcessTickEffects(Channel->Cell);
                }
    } else {
        TickCounter = 0;
        PatternDelay = 0;
        JumpOrder = 0;
        JumpRow = 0;
        JumpPending = false;
        FindRow();
        for (int32_t I = 0; I < Channels; ++I) {
            TKelvoXMChannel& Channel = *PatternChannels[I];
            Channel.Tick = 0;
            Channel.Cell = SongEnded ? TKelvoXMPatternNote{} : Patterns[CurrentPattern].GetNote(Row, I);
            Channel.ProcessRowEffects(Channel.Cell);
        }
        if (JumpPending) {
            Order = JumpOrder;
            Row = JumpRow;
        } else if (!SongEnded) {
            ++Row;
        }
    }
    for (int32_t I = 0; I < Channels; ++I)
        PatternChannels[I]->Update();
    // An inactive background channel's update would only advance envelopes that its next copy overwrites.
    for (TKelvoXMChannels* Set : {&BackgroundChannelsA, &BackgroundChannelsB})
        for (auto& Channel : *Set)
            if (Channel->Active)
                Channel->Update();
}

// Orders are read only below min(OrderCount, 256). The search wraps to the restart position at most once
// per row step, so a song whose orders hold no playable row counts as ended instead of searching for ever.
void TKelvoXMModule::FindRow() {
    const int32_t Limit = std::clamp(OrderCount, 0, 256);
    const int32_t StartOrder = Order;
    const int32_t StartRow = Row;
    bool Wrapped = false;
    for (;;) {
        if (Order < 0 || Order >= Limit) {
            const bool Loop = Player && Player->SongLoop;
            if (!Loop || Wrapped || Limit == 0) {
                SongEnded = true;
                if (Wrapped) {
                    Order = StartOrder;
                    Row = StartRow;
                }
                RestAtSongEnd();
                return;
            }
            Wrapped = true;
            SongEnded = false;
            Order = RestartPosition >= 0 && RestartPosition < Limit ? RestartPosition : 0;
            Row = 0;
            if (Order == 0)
                RestartFromTop();
        }
        CurrentPattern = Orders[Order];
        if (Row >= 0 && Row < Patterns[CurrentPattern].Rows) {
            SongEnded = false;
            return;
        }
        ++Order;
        Row = 0;
    }
}

// An ended song's position rests inside the order table, just past the last row of the last order, so that
// nothing reads past the table and playing on finds the end again.
void TKelvoXMModule::RestAtSongEnd() {
    const int32_t Limit = std::clamp(OrderCount, 0, 256);
    if (Order >= 0 && Order < Limit)
        return;
    Order = std::max(Limit - 1, 0);
    Row = Patterns[Orders[Order]].Rows;
}

// A loop back to the song's start plays it as if fresh, except that the effect buses and the fading
// copies keep running. Sounding voices fade out through the background first so the cut does not click.
void TKelvoXMModule::RestartFromTop() {
    GlobalVolume = 64;
    Speed = InitialSpeed;
    Tempo = InitialTempo;
    const int32_t Channels = std::clamp(ChannelCount, 0, 256);
    for (int32_t I = 0; I < Channels; ++I) {
        TKelvoXMChannel& Channel = *PatternChannels[I];
        if (!Channel.MoveToBackground())
            Channel.HandOverLastOutput();
        Channel.Reset();
    }
}
