#include "tracker/KelvoXMPattern.h"

namespace {

int64_t CellIndex(int32_t Row, int32_t Channel, int32_t Channels) {
    return static_cast<int64_t>(Row) * Channels + Channel;
}

} // namespace

void TKelvoXMPattern::Clear() {
    Name.clear();
    TKelvoXMPatternNotes().swap(Notes);
}

TKelvoXMPatternNote TKelvoXMPattern::GetNote(int32_t Row, int32_t Channel) const {
    // A channel past the pattern's width is empty, not a cell of the next row.
    if (Channel < 0 || Channel >= Channels)
        return {};
    const int64_t I = CellIndex(Row, Channel, Channels);
    if (I < 0 || I >= static_cast<int64_t>(Notes.size()))
        return {};
    return Notes[static_cast<size_t>(I)];
}

void TKelvoXMPattern::SetNote(int32_t Row, int32_t Channel, const TKelvoXMPatternNote& Cell) {
    const int64_t I = CellIndex(Row, Channel, Channels);
    if (I >= 0 && I < static_cast<int64_t>(Notes.size()))
        Notes[static_cast<size_t>(I)] = Cell;
}

void TKelvoXMPattern::Resize(int32_t NewRows, uint8_t NewChannels) {
    const int32_t OldRows = Rows;
    const int32_t OldChannels = Channels;
    Rows = NewRows;
    Channels = NewChannels;
    // The row count is checked before anything is allocated: a pattern stating more rows than any
    // tracker writes keeps its Rows and reads as empty cells.
    if (NewRows <= 0 || NewChannels == 0 || NewRows > KelvoXMMaxPatternRows) {
        TKelvoXMPatternNotes().swap(Notes);
        return;
    }
    TKelvoXMPatternNotes Old;
    Old.swap(Notes);
    Notes.assign(static_cast<size_t>(NewRows + 1) * NewChannels, TKelvoXMPatternNote{});
    for (int32_t R = 0; R < NewRows && R < OldRows; ++R)
        for (int32_t C = 0; C < NewChannels && C < OldChannels; ++C) {
            const int64_t From = CellIndex(R, C, OldChannels);
            if (From < static_cast<int64_t>(Old.size()))
                Notes[static_cast<size_t>(CellIndex(R, C, NewChannels))] = Old[static_cast<size_t>(From)];
        }
}

void TKelvoXMPattern::ClearNotes() {
    const int64_t Cells = CellIndex(Rows, 0, Channels);
    for (int64_t I = 0; I < Cells && I < static_cast<int64_t>(Notes.size()); ++I)
        Notes[static_cast<size_t>(I)] = TKelvoXMPatternNote{};
}

bool TKelvoXMPattern::IsEmpty() const {
    const TKelvoXMPatternNote Empty{};
    if (Channels == 0 || Notes.empty())
        return true;
    // Rows past the array read as empty cells; a huge stated row count need not be walked.
    const int64_t RowsStored = static_cast<int64_t>(Notes.size()) / Channels;
    for (int32_t R = 0; R < Rows && R < RowsStored; ++R)
        for (int32_t C = 0; C < Channels; ++C)
            if (!(GetNote(R, C) == Empty))
                return false;
    return true;
}

void TKelvoXMPattern::Assign(const TKelvoXMPattern* Source) {
    if (!Source || Source == this)
        return;
    Rows = Source->Rows;
    Channels = Source->Channels;
    Notes = Source->Notes;
}
