/*
 * Checks how names become small integer atoms and back. Most tests build a manager of their own,
 * so numbering starts fresh, and cover misses, clearing and racing adders. The last two go through
 * MemoryDomain instead, where the expected numbers depend on which names were registered first.
 */
#include "core/zkDeviceMemory.h"
#include "core/zkNameAtom.h"
#include "core/zkNameAtomManager.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using Zelkor::Base::NameAtomManager;

TEST(NameAtomManagerTest, AtomsAreDenseAndStable)
{
    auto manager = NameAtomManager::make();
    EXPECT_EQ(manager->addAtom(""), 0u);
    EXPECT_EQ(manager->addAtom("first"), 1u);
    EXPECT_EQ(manager->addAtom("second"), 2u);
    EXPECT_EQ(manager->addAtom("first"), 1u);
    // A lookup that misses gives 0, the atom of the empty name, and adds nothing: the count at the
    // end is still 2, which leaves the empty name out.
    EXPECT_EQ(manager->atomByName("never"), 0u);
    EXPECT_EQ(manager->atomByName("second"), 2u);
    EXPECT_EQ(manager->nameByAtom(0), "");
    EXPECT_EQ(manager->nameByAtom(2), "second");
    EXPECT_EQ(manager->nameByAtom(99), "");
    EXPECT_EQ(manager->nAtoms(), 2u);
}

TEST(NameAtomManagerTest, ClearKeepsTheEmptyName)
{
    auto manager = NameAtomManager::make();
    manager->addAtom("a");
    manager->addAtom("b");
    // Held across clear(), since the entry for the empty name must keep its address.
    std::string const& empty = manager->nameByAtom(0);
    manager->clear();
    EXPECT_EQ(manager->nAtoms(), 0u);
    EXPECT_EQ(manager->nameByAtom(0), "");
    EXPECT_EQ(manager->nameByAtom(1), "");
    EXPECT_EQ(&manager->nameByAtom(0), &empty);
    // Numbering restarts after clear(), so "b", which was 2, becomes 1.
    EXPECT_EQ(manager->addAtom("b"), 1u);
}

TEST(NameAtomManagerTest, ConcurrentAddersOfOneNameAgree)
{
    for (int round = 0; round < 50; ++round) {
        auto manager = NameAtomManager::make();
        constexpr int kThreads = 4;
        std::vector<NameAtomManager::AtomType> atoms(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < 20; ++i)
                    manager->addAtom("name" + std::to_string(i));
                // Each thread writes only its own slot of the presized vector, and the slots are
                // read after the joins, so no lock is needed.
                atoms[t] = manager->addAtom("shared");
            });
        for (auto& thread : threads)
            thread.join();
        for (auto atom : atoms)
            EXPECT_EQ(atom, atoms[0]);
        // The 20 numbered names plus "shared"; a name entered twice by racing threads would raise
        // the count.
        EXPECT_EQ(manager->nAtoms(), 21u);
        EXPECT_EQ(manager->nameByAtom(atoms[0]), "shared");
    }
}

TEST(NameAtomTest, NoNameIsAtomZero)
{
    using Domain = Zelkor::Device::MemoryDomain;
    EXPECT_EQ(Domain().atom(), 0u);
    EXPECT_EQ(Domain(static_cast<char const*>(nullptr)).atom(), 0u);
    EXPECT_EQ(Domain("").atom(), 0u);
    EXPECT_EQ(Domain(std::string()).str(), "");
}

TEST(NameAtomTest, MemoryDomainsAreRegisteredFirst)
{
    EXPECT_EQ(Zelkor::Device::kBufferMemoryDomain.atom(), 1u);
    EXPECT_EQ(Zelkor::Device::kTextureMemoryDomain.atom(), 2u);
    EXPECT_EQ(Zelkor::Device::kBufferMemoryDomain.str(), "buffer");
    EXPECT_EQ(Zelkor::Device::MemoryDomain("texture"), Zelkor::Device::kTextureMemoryDomain);
    EXPECT_LT(Zelkor::Device::kBufferMemoryDomain, Zelkor::Device::kTextureMemoryDomain);
}
