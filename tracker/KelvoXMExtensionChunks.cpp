// Extension chunks after the instruments of an XM file: the song message, the MIDI macro configuration,
// pattern and channel names, each channel's effect-bus number, and payloads that the module carries from
// loading to saving without reading them. A chunk is a 4-character id, a 32-bit little-endian length and
// the payload; the list ends at the end of the file or at the first id this reader does not know.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "tracker/KelvoXMModule.h"
#include "tracker/KelvoXMModuleIO.h"
#include "tracker/KelvoXMSupport.h"

namespace {

// Each PNAM entry is a fixed 32-byte field and each CNAM entry a fixed 20-byte field. Reader and
// writer use the same sizes, so a chunk's length divided by the size gives its name count.
constexpr int32_t PatternNameSize = 32;
constexpr int32_t ChannelNameSize = 20;
// A pattern-name chunk longer than 255 names is not read; the writer keeps below it.
constexpr int32_t MaxPatternNameBytes = 255 * PatternNameSize;

// Ids compare as texts that end at their first zero byte.
bool IdIs(const uint8_t Id[4], const char* Name) {
    // The fifth byte stays zero, so strcmp always finds an end even when all four id bytes are
    // nonzero.
    char T[5] = {};
    std::memcpy(T, Id, 4);
    return std::strcmp(T, Name) == 0;
}

bool IsDigit(uint8_t C) {
    return C >= '0' && C <= '9';
}

// Replaces whatever the stream held with up to Length bytes from the image, then rewinds it to the
// start.
void ReadOpaque(TKelvoXMImageReader& Reader, TKelvoXMStream& Stream, uint32_t Length) {
    Stream.Clear();
    Reader.ReadChunkToStream(Stream, Length);
    Stream.SetPosition(0);
}

// Reads the payload of one chunk of a known id; false when a read came up short.
bool ReadChunk(TKelvoXMModule& Module, TKelvoXMImageReader& Reader, const uint8_t Id[4], uint32_t Length) {
    // A length above INT32_MAX turns negative here. The text loop then reads nothing, and the
    // MIDI, PNAM, CNAM and CHFX size tests all fail, while the opaque branches still use the
    // unsigned length.
    const auto SignedLength = static_cast<int32_t>(Length);
    if (IdIs(Id, "text")) {
        Module.Comment.clear();
        for (int32_t I = 0; I < SignedLength; ++I) {
            uint8_t C;
            // Text is read a byte at a time. Each carriage return (13) gets a newline added after
            // it, and the writer drops that newline together with any other.
            if (Reader.ReadData(&C, 1) < 1)
                return false;
            Module.Comment += static_cast<char>(C);
            if (C == 13)
                Module.Comment += '\n';
        }
    } else if (IdIs(Id, "MIDI")) {
        // A MIDI chunk whose length differs from the configuration struct is skipped whole, and
        // the module's configuration stays as it was.
        if (SignedLength == static_cast<int32_t>(sizeof(TKelvoXMMIDIConfig))) {
            TKelvoXMMIDIConfig Config;
            if (Reader.ReadData(&Config, sizeof(Config)) < sizeof(Config))
                return false;
            Module.MIDIConfig = Config;
            Module.MIDIConfigLoaded = true;
        }
    } else if (IdIs(Id, "PNAM")) {
        // Between 1 and 255 names are read. Bytes short of a full name are ignored, because the
        // outer loop seeks to the chunk end; a 100-byte chunk gives 3 names.
        if (SignedLength >= PatternNameSize && SignedLength <= MaxPatternNameBytes)
            for (int32_t I = 0; I < SignedLength / PatternNameSize; ++I) {
                uint8_t Name[PatternNameSize];
                if (Reader.ReadData(Name, PatternNameSize) < PatternNameSize)
                    return false;
                Module.Patterns[static_cast<size_t>(I)].Name = XMFieldText(Name, PatternNameSize);
            }
    } else if (IdIs(Id, "CNAM")) {
        // Only as many names as the module has channels are accepted. With 4 channels a chunk of
        // up to 80 bytes is read, while an 84-byte one is skipped whole.
        if (SignedLength >= ChannelNameSize &&
            static_cast<int64_t>(Module.ChannelCount) * ChannelNameSize >= SignedLength)
            for (int32_t I = 0; I < SignedLength / ChannelNameSize; ++I) {
                uint8_t Name[ChannelNameSize];
                if (Reader.ReadData(Name, ChannelNameSize) < ChannelNameSize)
                    return false;
                Module.PatternChannels[static_cast<size_t>(I)]->Name = XMFieldText(Name, ChannelNameSize);
            }
    } else if (IdIs(Id, "CHFX")) {
        // One little-endian 32-bit bus number is read per channel. Reading stops at the channel
        // count, at 256, or when the chunk has no bytes left at the start of a value.
        for (int32_t I = 0; I < Module.ChannelCount && I < 256 && 4ll * I < SignedLength; ++I) {
            uint8_t V[4];
            if (Reader.ReadData(V, 4) < 4)
                return false;
            Module.PatternChannels[static_cast<size_t>(I)]->EffectBus =
                static_cast<int32_t>(V[0] | V[1] << 8 | V[2] << 16 | static_cast<uint32_t>(V[3]) << 24);
        }
    } else if (IdIs(Id, "EQFX")) {
        // EQFX, FXnn and MODU payloads are kept as raw bytes, not interpreted, and the saver
        // writes them back as they are.
        ReadOpaque(Reader, Module.EQFXData, Length);
    } else if (Id[0] == 'F' && Id[1] == 'X' && IsDigit(Id[2]) && IsDigit(Id[3])) {
        // The two digits give an index from 0 to 99; for example FX07 fills FXData[7].
        ReadOpaque(Reader, Module.FXData[10 * (Id[2] - '0') + (Id[3] - '0')], Length);
    } else if (IdIs(Id, "MODU")) {
        ReadOpaque(Reader, Module.MODUData, Length);
    }
    return true;
}

// This list must match the ids ReadChunk handles. An id missing here ends the chunk list at that
// point, even when later chunks would be known.
bool KnownId(const uint8_t Id[4]) {
    for (const char* Name : {"text", "MIDI", "PNAM", "CNAM", "CHFX", "EQFX", "MODU"})
        if (IdIs(Id, Name))
            return true;
    return Id[0] == 'F' && Id[1] == 'X' && IsDigit(Id[2]) && IsDigit(Id[3]);
}

} // namespace

// Copies the smallest of the requested length, what remains of the image, and INT32_MAX. It
// advances past what it copied and returns that count.
uint32_t TKelvoXMImageReader::ReadChunkToStream(TKelvoXMStream& Stream, uint32_t Length) {
    // The stream counts in 32-bit signed sizes.
    const uint32_t Count = std::min({Length, Remaining(), static_cast<uint32_t>(INT32_MAX)});
    Stream.Write(Image + Position, static_cast<int32_t>(Count));
    Position += Count;
    return Count;
}

// Walks chunk headers from the current position and always puts the reader back where it started.
// False means a chunk's data ran short. An unknown id, or a length that reaches past 4 GiB, just
// ends the walk with success.
bool LoadExtensionChunks(TKelvoXMModule& Module, TKelvoXMImageReader& Reader) {
    const uint32_t Start = Reader.Position;
    bool Ok = true;
    // More than eight bytes must be left, so a lone header at the very end of the image is not
    // read.
    while (static_cast<uint64_t>(Reader.Position) + 8 < Reader.Size) {
        const uint32_t ChunkStart = Reader.Position;
        uint8_t Head[8];
        if (Reader.ReadData(Head, 8) < 8) {
            Ok = false;
            break;
        }
        const uint8_t* Id = Head;
        // The length is built byte by byte, so it is little-endian on any host. The top byte is
        // cast first so that shifting it by 24 cannot overflow a signed int.
        const uint32_t Length = Head[4] | Head[5] << 8 | Head[6] << 16 | static_cast<uint32_t>(Head[7]) << 24;
        if (!KnownId(Id))
            break;
        if (!ReadChunk(Module, Reader, Id, Length)) {
            Ok = false;
            break;
        }
        // The next chunk is found from the header's stated length, not from what ReadChunk
        // consumed. A skipped or partly read payload therefore never shifts the following header.
        const uint64_t Next = static_cast<uint64_t>(ChunkStart) + 8 + Length;
        if (Next > UINT32_MAX)
            break;
        Reader.Position = static_cast<uint32_t>(Next);
    }
    Reader.Position = Start;
    return Ok;
}

namespace {

// Writes the four id bytes and then the length; Id must have at least four readable bytes.
void WriteId(TKelvoXMStream& Stream, const char* Id, uint32_t Length) {
    Stream.Write(Id, 4);
    Stream.WriteDWord(Length);
}

// A run of fixed-size names, each cut at Size and zero-padded; false when a byte is not taken.
template <typename TName>
bool WriteNames(TKelvoXMStream& Stream, const char* Id, int32_t Count, int32_t Size, TName NameOf) {
    Stream.Write(Id, 4);
    // The length is Count * Size stored little-endian, so 3 pattern names give 96. Unlike in
    // WriteId, the result of this write is checked.
    uint8_t Length[4] = {static_cast<uint8_t>(Count * Size), static_cast<uint8_t>(Count * Size >> 8),
                         static_cast<uint8_t>(Count * Size >> 16), static_cast<uint8_t>(Count * Size >> 24)};
    if (Stream.Write(Length, 4) != 4)
        return false;
    std::vector<uint8_t> Field(static_cast<size_t>(Size));
    for (int32_t I = 0; I < Count; ++I) {
        // Longer names are cut to the field and shorter ones are zero-padded. The fill also clears
        // the bytes of the previous name.
        const std::string& Name = NameOf(I);
        std::fill(Field.begin(), Field.end(), 0);
        std::memcpy(Field.data(), Name.data(), std::min(Name.size(), Field.size()));
        if (Stream.Write(Field.data(), Size) != Size)
            return false;
    }
    return true;
}

void WriteOpaque(TKelvoXMStream& Stream, const char* Id, TKelvoXMStream& Payload) {
    // The payload's size is written as the chunk length before its bytes are appended.
    WriteId(Stream, Id, static_cast<uint32_t>(Payload.Size()));
    Stream.AppendFrom(Payload);
}

} // namespace

bool SaveExtensionChunks(TKelvoXMModule& Module, TKelvoXMStream& Stream, int32_t PatternCount) {
    // Newlines are dropped because the reader adds one after each carriage return, so a comment
    // "A\r\nB" is stored as "A\rB".
    if (!Module.Comment.empty()) {
        std::string Text;
        std::copy_if(Module.Comment.begin(), Module.Comment.end(), std::back_inserter(Text),
                     [](char C) { return C != '\n'; });
        WriteId(Stream, "text", static_cast<uint32_t>(Text.size()));
        Stream.Write(Text.data(), static_cast<int32_t>(Text.size()));
    }
    if (Module.MIDIConfigLoaded) {
        WriteId(Stream, "MIDI", sizeof(TKelvoXMMIDIConfig));
        if (Stream.Write(&Module.MIDIConfig, sizeof(TKelvoXMMIDIConfig)) != sizeof(TKelvoXMMIDIConfig))
            return false;
    }
    // Trailing empty names are not written, and at most 255 pattern names go out, which keeps
    // within the reader's limit. If every name is empty, no PNAM chunk is written.
    int32_t Names = std::min(PatternCount, MaxPatternNameBytes / PatternNameSize);
    while (Names > 0 && Module.Patterns[static_cast<size_t>(Names - 1)].Name.empty())
        --Names;
    // Channel names are capped at 255 and trimmed the same way, so a song whose channels are all
    // unnamed writes no CNAM.
    int32_t ChannelNames = std::clamp(Module.ChannelCount, 0, 255);
    while (ChannelNames > 0 && Module.PatternChannels[static_cast<size_t>(ChannelNames - 1)]->Name.empty())
        --ChannelNames;
    if (Names > 0 && !WriteNames(Stream, "PNAM", Names, PatternNameSize, [&](int32_t I) -> const std::string& {
            return Module.Patterns[static_cast<size_t>(I)].Name;
        }))
        return false;
    if (ChannelNames > 0 &&
        !WriteNames(Stream, "CNAM", ChannelNames, ChannelNameSize, [&](int32_t I) -> const std::string& {
            return Module.PatternChannels[static_cast<size_t>(I)]->Name;
        }))
        return false;
    bool WroteEffects = false;
    // Slots are written in index order, FX00 first, and only non-empty slots produce a chunk.
    for (int32_t I = 0; I < 100; ++I)
        if (Module.FXData[I].Size() > 0) {
            const char Id[5] = {'F', 'X', static_cast<char>('0' + I / 10), static_cast<char>('0' + I % 10), 0};
            WriteOpaque(Stream, Id, Module.FXData[I]);
            WroteEffects = true;
        }
    if (Module.EQFXData.Size() > 0)
        WriteOpaque(Stream, "EQFX", Module.EQFXData);
    // CHFX is written only when at least one FXnn chunk went out. It holds one 4-byte bus number
    // for each of up to 256 channels.
    if (WroteEffects) {
        const int32_t Channels = std::clamp(Module.ChannelCount, 0, 256);
        WriteId(Stream, "CHFX", static_cast<uint32_t>(Channels) * 4);
        for (int32_t I = 0; I < Channels; ++I)
            Stream.WriteDWord(static_cast<uint32_t>(Module.PatternChannels[static_cast<size_t>(I)]->EffectBus));
    }
    if (Module.MODUData.Size() > 0)
        WriteOpaque(Stream, "MODU", Module.MODUData);
    return true;
}
