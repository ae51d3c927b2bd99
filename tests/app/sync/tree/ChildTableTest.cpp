// The flat child table of a folder against an ordered map doing the same steps.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "app/nodes/ChildTable.h"

namespace {
struct Item {
    int id;
};

// Every key stored is found with its node, and a few that are not are not.
void expectSame(const ChildTable<Item>& table, const std::map<std::string, std::shared_ptr<Item>>& expected) {
    ASSERT_EQ(table.size(), expected.size());
    for (const auto& [key, node] : expected) {
        auto it = table.find(key);
        ASSERT_NE(it, table.end()) << key;
        EXPECT_EQ(it->second, node) << key;
        EXPECT_EQ(it->first.view(), key);
    }
    std::map<std::string, std::shared_ptr<Item>> listed;
    for (const auto& [key, node] : table) listed.emplace(std::string(key.view()), node);
    EXPECT_EQ(listed, expected);
    for (const char* missing : {"", "missing", "k-1"}) EXPECT_EQ(table.find(missing), table.end()) << missing;
}
}  // namespace

TEST(ChildTable, FindsAddsAndRemovesAsAnOrderedMapDoes) {
    std::mt19937 random(7);
    ChildTable<Item> table;
    std::map<std::string, std::shared_ptr<Item>> expected;
    // Keys short and long (inline and in blocks of their own); phases that grow, shrink to
    // nothing and grow again, so removals meet every run of the index.
    const int phases[][2] = {{3000, 90}, {4000, 10}, {2500, 100}, {5000, 70}};
    int next = 0;
    for (const auto& [steps, addPercent] : phases) {
        for (int s = 0; s < steps; ++s) {
            const bool add = expected.empty() || int(random() % 100) < addPercent;
            if (add) {
                std::string key = "k" + std::to_string(random() % 5000);
                if (random() % 3 == 0) key += std::string(20, 'x');
                if (expected.count(key)) continue;
                auto node = std::make_shared<Item>(Item{next++});
                table.emplace(ChildKey(key), node);
                expected.emplace(key, node);
            } else {
                auto victim = expected.begin();
                std::advance(victim, random() % expected.size());
                auto it = table.find(victim->first);
                ASSERT_NE(it, table.end());
                table.erase(it);
                expected.erase(victim);
            }
        }
        expectSame(table, expected);
    }

    ChildTable<Item> other;
    other.swap(table);
    expectSame(other, expected);
    expectSame(table, {});
    ChildTable<Item> moved(std::move(other));
    expectSame(moved, expected);
    moved.clear();
    expectSame(moved, {});
    moved.emplace(ChildKey("again"), std::make_shared<Item>(Item{0}));
    EXPECT_NE(moved.find("again"), moved.end());
}
