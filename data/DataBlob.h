#pragma once
#include <cstdint>

// The program's embedded archive, scrambled until InitDataFiles() runs; linked from the plimbo_archive_blob library.
// It lies in writable initialised data because it is descrambled in place.
extern "C" uint8_t DataBlob[];
extern "C" const uint32_t DataBlobSize;
