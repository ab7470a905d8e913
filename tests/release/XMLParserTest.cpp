#include "release/XMLParser.h"

#include <gtest/gtest.h>

namespace tmwkvr {
namespace {

constexpr const char* kScript = R"(<Root A="1">
  <Item ID="one"><Command>*RST</Command><IF><Condition>x</Condition><TRUE><Sleep>2</Sleep></TRUE></IF><Command>*CLS</Command></Item>
  <Other/>
  <Item ID="two" Flag="yes">text &amp; more<![CDATA[ <raw> ]]></Item>
</Root>)";

TEST(XMLParser, WalksSiblingsChildrenAndBack) {
    CXMLParser xml;
    ASSERT_TRUE(xml.Load(kScript));
    ASSERT_TRUE(xml.FindElem("Root"));
    EXPECT_EQ(xml.GetAttrib("A"), "1");
    EXPECT_FALSE(xml.FindElem("Root")); // only one root

    ASSERT_TRUE(xml.FindChildElem("Item"));
    EXPECT_EQ(xml.GetChildAttrib("ID"), "one");
    ASSERT_TRUE(xml.IntoElem());
    EXPECT_EQ(xml.GetTagName(), "Item");

    // An empty name takes the next child whatever it is called.
    ASSERT_TRUE(xml.FindChildElem());
    EXPECT_EQ(xml.GetChildTagName(), "Command");
    EXPECT_EQ(xml.GetChildData(), "*RST");
    ASSERT_TRUE(xml.FindChildElem());
    EXPECT_EQ(xml.GetChildTagName(), "IF");
    ASSERT_TRUE(xml.IntoElem());
    ASSERT_TRUE(xml.FindChildElem("TRUE"));
    ASSERT_TRUE(xml.IntoElem());
    ASSERT_TRUE(xml.FindChildElem());
    EXPECT_EQ(xml.GetChildData(), "2");
    EXPECT_FALSE(xml.FindChildElem());

    // Leaving an element puts the child position on it, so the walk goes on after it.
    ASSERT_TRUE(xml.OutOfElem());
    EXPECT_EQ(xml.GetChildTagName(), "TRUE");
    ASSERT_TRUE(xml.OutOfElem());
    EXPECT_EQ(xml.GetChildTagName(), "IF");
    ASSERT_TRUE(xml.FindChildElem());
    EXPECT_EQ(xml.GetChildData(), "*CLS");

    // Resetting the child position repeats the body, as a loop does.
    xml.ResetChildPos();
    ASSERT_TRUE(xml.FindChildElem());
    EXPECT_EQ(xml.GetChildData(), "*RST");

    ASSERT_TRUE(xml.OutOfElem());
    ASSERT_TRUE(xml.FindChildElem("Item"));
    EXPECT_EQ(xml.GetChildAttrib("ID"), "two");
    EXPECT_EQ(xml.GetChildAttrib("Flag"), "yes");
    EXPECT_EQ(xml.GetChildAttrib("Missing"), "");
    EXPECT_EQ(xml.GetChildData(), "text & more <raw> ");
    ASSERT_TRUE(xml.OutOfElem() == false); // the root has no parent element to return to
}

TEST(XMLParser, SavedPositionComesBack) {
    CXMLParser xml;
    ASSERT_TRUE(xml.Load(kScript));
    ASSERT_TRUE(xml.FindElem());
    ASSERT_TRUE(xml.FindChildElem("Other"));
    CXMLParser::Position saved = xml.SavePos();
    xml.ResetPos();
    EXPECT_EQ(xml.GetChildTagName(), "");
    xml.RestorePos(saved);
    EXPECT_EQ(xml.GetChildTagName(), "Other");
    ASSERT_TRUE(xml.FindChildElem());
    EXPECT_EQ(xml.GetChildAttrib("ID"), "two");
}

TEST(XMLParser, RefusesWhatIsNotADocument) {
    CXMLParser xml;
    for (const char* text : {"", "   ", "<Root><Open></Root>", "<Root>", "not xml at all"}) {
        EXPECT_FALSE(xml.Load(text)) << text;
        EXPECT_FALSE(xml.GetLoadError().empty()) << text;
        EXPECT_FALSE(xml.FindElem());
        EXPECT_FALSE(xml.FindChildElem());
        EXPECT_EQ(xml.GetAttrib("A"), "");
    }
    // A failed load leaves nothing of an earlier document behind.
    ASSERT_TRUE(xml.Load("<Root/>"));
    EXPECT_FALSE(xml.Load("<Broken"));
    EXPECT_FALSE(xml.IsLoaded());
    EXPECT_FALSE(xml.FindElem("Root"));
}

} // namespace
} // namespace tmwkvr
