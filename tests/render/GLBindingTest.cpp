/*
 * Checks the per-set tables of GL function slots and the resolving and clearing of those slots.
 * Each set must list at least one slot, every name must start with "gl", and no name or slot may
 * appear twice across all sets. An unknown set must give zero entries. Resolving goes through a
 * fake lookup that can refuse one name, so the test can check that resolving stops there and
 * leaves later slots and other sets alone. Clearing one set, or all of them, must reset the slots
 * to null.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "render/GLBinding.h"

namespace {

// The six sets the tests walk through; the recorder saves and restores the same six.
const TGLFunctionSet AllSets[] = {glsCore, glsVersion12, glsVersion13, glsVersion14, glsVersion15, glsVersion20};

// Hands out distinct fake addresses and refuses one name.
struct TFakeLibrary {
    const char* Missing = nullptr;
    std::vector<std::string> Asked;
    char Addresses[512] = {};
};

// Appends every requested name to Asked in order and returns null only for Missing. Any other name
// gets the byte of Addresses at index Asked.size() mod 512, so the first 512 lookups get distinct
// non-null pointers.
void* FakeResolve(const char* Name, void* Context) {
    TFakeLibrary* Library = static_cast<TFakeLibrary*>(Context);
    Library->Asked.push_back(Name);
    if (Library->Missing && std::strcmp(Name, Library->Missing) == 0) {
        return nullptr;
    }
    return &Library->Addresses[Library->Asked.size() % sizeof(Library->Addresses)];
}

TEST(GLBinding, EverySetHasDistinctNamedSlots) {
    std::set<std::string> Names;
    std::set<void**> Slots;
    size_t Total = 0;
    for (TGLFunctionSet Set : AllSets) {
        const TGLFunctionSlot* Table = nullptr;
        size_t Count = GetGLFunctionSlots(Set, &Table);
        ASSERT_GT(Count, 0u);
        for (size_t I = 0; I < Count; I++) {
            EXPECT_EQ(std::string(Table[I].Name).substr(0, 2), "gl");
            Names.insert(Table[I].Name);
            Slots.insert(Table[I].Slot);
        }
        Total += Count;
    }
    // A set has as many elements as the total only if no name repeats in any set or across sets;
    // the same holds for slots on the next line.
    EXPECT_EQ(Names.size(), Total);
    EXPECT_EQ(Slots.size(), Total);
    const TGLFunctionSlot* Table = nullptr;
    // A value cast from 99 is not one of the listed sets, so the call must report zero entries and
    // leave Table null.
    EXPECT_EQ(GetGLFunctionSlots(static_cast<TGLFunctionSet>(99), &Table), 0u);
    EXPECT_EQ(Table, nullptr);
    // The entry points the program draws with sit in the sets the loaders resolve.
    for (const char* Name :
         {"glClear", "glBindTexture", "glTexImage2D", "glPixelStorei", "glDrawElements", "glBindBuffer", "glBufferData",
          "glCreateShader", "glUniform4f", "glVertexAttribPointer"}) {
        EXPECT_EQ(Names.count(Name), 1u) << Name;
    }
}

TEST(GLBinding, ResolvingStopsAtTheFirstMissingEntryPoint) {
    ClearGLFunctions();
    TFakeLibrary Library;
    Library.Missing = "glTexSubImage3D";
    // The value starts non-empty to show that a failed resolve overwrites it with the missing
    // name.
    std::string Missing = "stale";
    EXPECT_FALSE(ResolveGLFunctionSet(glsVersion12, FakeResolve, &Library, &Missing));
    EXPECT_EQ(Missing, "glTexSubImage3D");
    // The lookups stop at the refused name, so the later entries of the set are never requested
    // and stay null.
    EXPECT_EQ(Library.Asked, (std::vector<std::string>{"glDrawRangeElements", "glTexImage3D", "glTexSubImage3D"}));
    EXPECT_NE(glDrawRangeElements, nullptr);
    EXPECT_NE(glTexImage3D, nullptr);
    EXPECT_EQ(glTexSubImage3D, nullptr);
    EXPECT_EQ(glCopyTexSubImage3D, nullptr);

    // A fresh library resets Asked and clears Missing, so every name of the set resolves.
    Library = TFakeLibrary();
    EXPECT_TRUE(ResolveGLFunctionSet(glsVersion20, FakeResolve, &Library, &Missing));
    EXPECT_EQ(Missing, "");
    EXPECT_NE(glCreateShader, nullptr);
    EXPECT_NE(glVertexAttribPointer, nullptr);
    EXPECT_EQ(glClear, nullptr); // other sets untouched

    ClearGLFunctionSet(glsVersion20);
    EXPECT_EQ(glCreateShader, nullptr);
    EXPECT_NE(glDrawRangeElements, nullptr);
    // A resolve without a lookup function must fail.
    EXPECT_FALSE(ResolveGLFunctionSet(glsCore, nullptr, nullptr, nullptr));
    ClearGLFunctions();
    // After ClearGLFunctions, every slot of every set must be null again.
    for (TGLFunctionSet Set : AllSets) {
        const TGLFunctionSlot* Table = nullptr;
        size_t Count = GetGLFunctionSlots(Set, &Table);
        for (size_t I = 0; I < Count; I++) {
            EXPECT_EQ(*Table[I].Slot, nullptr) << Table[I].Name;
        }
    }
}

} // namespace
