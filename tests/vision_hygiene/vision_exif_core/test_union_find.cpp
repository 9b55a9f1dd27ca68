/*
 * Pins down a union-find over strings: which root wins a union, how find adds items and shortens
 * paths, and how groups are ordered. The tests join items with union_, then read the tree's shape
 * through parent and rank and the resulting sets through groups. Larger groups come first, then
 * the lower-cased base name of the smallest member decides, then the order of adding.
 */
#include <gtest/gtest.h>

#include "kestrix/vision_hygiene/vision_exif_core/union_find.hpp"

namespace kestrix {
namespace {

using Groups = std::vector<std::vector<std::string>>;

TEST(UnionFind, FreshInstanceHasNoGroups) {
  UnionFind uf;
  EXPECT_TRUE(uf.groups().empty());
  // The default minimum size leaves out single items; groups(1) lists them.
  EXPECT_TRUE(UnionFind({"a", "b"}).groups().empty());
  EXPECT_EQ(UnionFind({"a", "b"}).groups(1), (Groups{{"a"}, {"b"}}));
}

TEST(UnionFind, FindAddsAnUnknownItem) {
  UnionFind uf;
  // Looking up an unknown item makes it its own root, so find can change the instance.
  EXPECT_EQ(uf.find("x"), "x");
  EXPECT_TRUE(uf.contains("x"));
  EXPECT_EQ(uf.groups(1), (Groups{{"x"}}));
}

TEST(UnionFind, UnionWithItselfOnlyAdds) {
  UnionFind uf;
  uf.union_("a", "a");
  EXPECT_EQ(uf.items(), std::vector<std::string>{"a"});
  EXPECT_EQ(uf.parent("a"), "a");
  // Treating this as a tie between two roots would wrongly raise the rank to 1.
  EXPECT_EQ(uf.rank("a"), 0);
}

TEST(UnionFind, AddKeepsAKnownItem) {
  UnionFind uf;
  uf.union_("a", "b");
  // Adding b again must not make it its own root, which would split the set.
  uf.add("b");
  uf.add("a");
  EXPECT_EQ(uf.parent("b"), "a");
  EXPECT_EQ(uf.rank("a"), 1);
  EXPECT_EQ(uf.items(), (std::vector<std::string>{"a", "b"}));
}

TEST(UnionFind, FirstArgumentWinsATie) {
  UnionFind uf;
  uf.union_("a", "b");
  EXPECT_EQ(uf.find("b"), "a");
  EXPECT_EQ(uf.rank("a"), 1);
  EXPECT_EQ(uf.rank("b"), 0);
}

TEST(UnionFind, EqualRanksGrowTheWinner) {
  UnionFind uf;
  uf.union_("a", "b");
  uf.union_("c", "d");
  // Roots a and c both have rank 1, so this is a tie again: c goes under a, whose rank becomes 2.
  uf.union_("a", "c");
  for (const char* x : {"a", "b", "c", "d"}) EXPECT_EQ(uf.find(x), "a");
  EXPECT_EQ(uf.rank("a"), 2);
  EXPECT_EQ(uf.groups(), (Groups{{"a", "b", "c", "d"}}));
}

TEST(UnionFind, LowerRankGoesUnder) {
  UnionFind uf;
  uf.union_("a", "b");
  // Rank comes before argument order: c has rank 0 and b's root a has rank 1, so c goes under a
  // and no rank grows.
  uf.union_("c", "b");
  EXPECT_EQ(uf.parent("c"), "a");
  EXPECT_EQ(uf.rank("a"), 1);
}

TEST(UnionFind, FindCompressesTheWholePath) {
  // The path x -> y -> z, made with unions of roots only.
  UnionFind p;
  p.union_("z", "z2");          // z rank 1
  p.union_("y", "y2");          // y rank 1
  p.union_("y", "x");           // x under y
  p.union_("z", "y");           // y under z (equal rank 1): z rank 2
  // Reading parent does not compress, so x is still two steps from the root here.
  ASSERT_EQ(p.parent("x"), "y");
  ASSERT_EQ(p.parent("y"), "z");
  EXPECT_EQ(p.find("x"), "z");
  EXPECT_EQ(p.parent("x"), "z");
  EXPECT_EQ(p.parent("y"), "z");
}

TEST(UnionFind, GroupOrdering) {
  {
    UnionFind uf;
    uf.union_("z1", "z2");
    uf.union_("a1", "a2");
    uf.union_("a1", "a3");
    EXPECT_EQ(uf.groups(), (Groups{{"a1", "a2", "a3"}, {"z1", "z2"}}));
    uf.union_("z1", "z3");
    uf.union_("z1", "z4");
    // Growing to four members moves the z set ahead of the a set.
    EXPECT_EQ(uf.groups(), (Groups{{"z1", "z2", "z3", "z4"}, {"a1", "a2", "a3"}}));
  }
  {
    // Smallest members D:\x\B.jpg and D:\y\a.jpg: a.jpg sorts before b.jpg once lower-cased.
    UnionFind uf;
    uf.union_("D:\\x\\B.jpg", "D:\\x\\C.jpg");
    uf.union_("D:\\y\\a.jpg", "D:\\y\\c.jpg");
    EXPECT_EQ(uf.groups(), (Groups{{"D:\\y\\a.jpg", "D:\\y\\c.jpg"}, {"D:\\x\\B.jpg", "D:\\x\\C.jpg"}}));
  }
  {
    // Capitals sort first inside a group; the key is then b.jpg.
    UnionFind uf;
    uf.union_("C:\\p\\a.jpg", "C:\\p\\B.jpg");
    uf.union_("/q/c.jpg", "/q/d.jpg");
    EXPECT_EQ(uf.groups(), (Groups{{"C:\\p\\B.jpg", "C:\\p\\a.jpg"}, {"/q/c.jpg", "/q/d.jpg"}}));
  }
  {
    // Equal keys keep the order of each set's first-added member.
    UnionFind uf;
    uf.union_("/two/x.jpg", "/two/y.jpg");
    uf.union_("/one/x.jpg", "/one/z.jpg");
    // The full path does not break the tie, or /one would come first.
    EXPECT_EQ(uf.groups(), (Groups{{"/two/x.jpg", "/two/y.jpg"}, {"/one/x.jpg", "/one/z.jpg"}}));
  }
  {
    // Non-ASCII names are lower-cased as Unicode text: éa.jpg before Éb.jpg.
    UnionFind uf;
    // The literals are split because b, c and a are hex digits and would otherwise be read as part
    // of the escape.
    uf.union_("/a/\xC3\x89" "b.jpg", "/a/\xC3\x89" "c.jpg");
    uf.union_("/b/\xC3\xA9" "a.jpg", "/b/\xC3\xA9" "z.jpg");
    EXPECT_EQ(uf.groups()[0][0], "/b/\xC3\xA9" "a.jpg");
  }
}

TEST(UnionFind, MinimumSize) {
  UnionFind uf;
  uf.union_("a", "b");
  uf.union_("c", "d");
  uf.union_("c", "e");
  uf.add("f");
  EXPECT_EQ(uf.groups(3), (Groups{{"c", "d", "e"}}));
  EXPECT_EQ(uf.groups(), (Groups{{"c", "d", "e"}, {"a", "b"}}));
  EXPECT_EQ(uf.groups(1), (Groups{{"c", "d", "e"}, {"a", "b"}, {"f"}}));
}

}  // namespace
}  // namespace kestrix
