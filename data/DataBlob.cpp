/*
 * Hands the linked-in archive blob and its length to the general initialiser, which descrambles it
 * in place.
 */
#include "data/DataBlob.h"
#include "data/DataManager.h"

void InitDataFiles() {
    InitDataFiles(DataBlob, DataBlobSize);
}
