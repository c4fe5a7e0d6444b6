/*
 * Defines every global GL entry-point pointer, starting null, and builds one static
 * name-and-address table per version set from the header's lists. GetGLFunctionSlots hands out a
 * set's table. ResolveGLFunctionSet writes resolver results through that table in list order. The
 * clear functions write null through the same tables.
 */
#include "render/GLBinding.h"

#define PLIMBO_GL_DEFINE(Result, Name, Params) PFN_##Name Name = nullptr;
// Expands to one null-initialised definition per entry, for example PFN_glClear glClear =
// nullptr;.
PLIMBO_GL_ALL_FUNCTIONS(PLIMBO_GL_DEFINE)
#undef PLIMBO_GL_DEFINE

namespace {

// Function-pointer objects are data on every platform this program runs on, so their addresses
// can be filled through void** from dlsym and GetProcAddress results.
#define PLIMBO_GL_SLOT(Result, Name, Params) {#Name, reinterpret_cast<void**>(&Name)},

const TGLFunctionSlot CoreSlots[] = {PLIMBO_GL_CORE_FUNCTIONS(PLIMBO_GL_SLOT)};
const TGLFunctionSlot Version12Slots[] = {PLIMBO_GL_12_FUNCTIONS(PLIMBO_GL_SLOT)};
const TGLFunctionSlot Version13Slots[] = {PLIMBO_GL_13_FUNCTIONS(PLIMBO_GL_SLOT)};
const TGLFunctionSlot Version14Slots[] = {PLIMBO_GL_14_FUNCTIONS(PLIMBO_GL_SLOT)};
const TGLFunctionSlot Version15Slots[] = {PLIMBO_GL_15_FUNCTIONS(PLIMBO_GL_SLOT)};
const TGLFunctionSlot Version20Slots[] = {PLIMBO_GL_20_FUNCTIONS(PLIMBO_GL_SLOT)};

#undef PLIMBO_GL_SLOT

// N is deduced from the array's bound, so the returned count always equals the number of entries
// the list macro produced for that table.
template <size_t N> size_t Slots(const TGLFunctionSlot (&Table)[N], const TGLFunctionSlot** Result) {
    if (Result) {
        *Result = Table;
    }
    return N;
}

} // namespace

size_t GetGLFunctionSlots(TGLFunctionSet Set, const TGLFunctionSlot** Result) {
    switch (Set) {
    case glsCore:
        return Slots(CoreSlots, Result);
    case glsVersion12:
        return Slots(Version12Slots, Result);
    case glsVersion13:
        return Slots(Version13Slots, Result);
    case glsVersion14:
        return Slots(Version14Slots, Result);
    case glsVersion15:
        return Slots(Version15Slots, Result);
    case glsVersion20:
        return Slots(Version20Slots, Result);
    }
    // Reached only for a Set value outside the six enumerators, such as an int cast to the enum;
    // it reports no slots.
    if (Result) {
        *Result = nullptr;
    }
    return 0;
}

bool ResolveGLFunctionSet(TGLFunctionSet Set, TGLProcResolver Resolve, void* Context, std::string* Missing) {
    if (Missing) {
        Missing->clear();
    }
    const TGLFunctionSlot* Table = nullptr;
    size_t Count = GetGLFunctionSlots(Set, &Table);
    // A null resolver or an unknown set fails before any pointer is written, with Missing left
    // empty.
    if (!Resolve || Count == 0) {
        return false;
    }
    for (size_t I = 0; I < Count; I++) {
        void* Address = Resolve(Table[I].Name, Context);
        if (!Address) {
            if (Missing) {
                *Missing = Table[I].Name;
            }
            return false;
        }
        *Table[I].Slot = Address;
    }
    return true;
}

void ClearGLFunctionSet(TGLFunctionSet Set) {
    const TGLFunctionSlot* Table = nullptr;
    size_t Count = GetGLFunctionSlots(Set, &Table);
    for (size_t I = 0; I < Count; I++) {
        *Table[I].Slot = nullptr;
    }
}

void ClearGLFunctions() {
    for (TGLFunctionSet Set : {glsCore, glsVersion12, glsVersion13, glsVersion14, glsVersion15, glsVersion20}) {
        ClearGLFunctionSet(Set);
    }
}
