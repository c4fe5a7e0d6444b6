#pragma once
// A pattern: rows x channels of cells, row-major, with one spare empty row after the last.
#include <cstdint>
#include <string>
#include <vector>

// One cell; the empty cell is all zero.
struct TKelvoXMPatternNote {
    int32_t Note = 0; // 0 none, 1..96 (1 = C of the lowest octave), 97 key off
    int32_t Instrument = 0;
    int32_t Volume = 0; // volume column
    int32_t Effect = 0;
    int32_t EffectParameter = 0;
};

inline bool operator==(const TKelvoXMPatternNote& A, const TKelvoXMPatternNote& B) {
    return A.Note == B.Note && A.Instrument == B.Instrument && A.Volume == B.Volume && A.Effect == B.Effect &&
           A.EffectParameter == B.EffectParameter;
}

using TKelvoXMPatternNotes = std::vector<TKelvoXMPatternNote>;

// A pattern that states more rows than this keeps its row count but holds no cells; the loaders, playback
// and the song-length walk all read such a pattern as empty rows.
constexpr int32_t KelvoXMMaxPatternRows = 256;

class TKelvoXMPattern {
public:
    TKelvoXMPattern() = default;
    virtual ~TKelvoXMPattern() = default;

    // Drops the name and the cells; Rows and Channels stay.
    void Clear();
    // The cell at (Row, Channel), or the empty cell where the array has none. Row and Channel are not negative.
    TKelvoXMPatternNote GetNote(int32_t Row, int32_t Channel) const;
    // Ignored where the array has no cell.
    void SetNote(int32_t Row, int32_t Channel, const TKelvoXMPatternNote& Cell);
    // Keeps the cells that fit into the new shape; 0 rows or channels, or more than KelvoXMMaxPatternRows
    // rows, free the cells.
    void Resize(int32_t NewRows, uint8_t NewChannels);
    void ClearNotes();
    bool IsEmpty() const;
    // Copies shape and cells, not the name; a null source changes nothing.
    void Assign(const TKelvoXMPattern* Source);

    std::string Name;
    TKelvoXMPatternNotes Notes;
    int32_t Rows = 0;
    uint8_t Channels = 0;
};
