// singular_value_plot: a well-formed SVG document with one mark per value,
// placed on a logarithmic scale, whatever the magnitudes.
#include "singular_value_plot.hpp"

#include "test_matrices.hpp"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using tinyxml2::XMLElement;

// Parses the SVG text that singular_value_plot returns and checks its structure by element
// classes, texts and cy coordinates. Each test hands its plot to parse, which loads the document
// and has collect walk the tree to fill the three lists. The element pointers belong to the
// document, so they are valid only while the same parsed_plot lives. The lists keep document
// order, which lets the tests index marks by the position of the value.
struct parsed_plot {
    tinyxml2::XMLDocument document;
    std::vector<const XMLElement*> marks;   // class "value ..."
    std::vector<const XMLElement*> bounds;  // class "bound ..."
    std::vector<std::string> texts;
};

bool has_class(const XMLElement* e, const char* name)
{
    const char* c = e->Attribute("class");
    if (c == nullptr)
        return false;
    // Blanks around both strings make this a whole-word match: "value" is found in "value zero",
    // but "finite" would not be found in "nonfinite".
    const std::string classes = std::string(" ") + c + " ";
    return classes.find(std::string(" ") + name + " ") != std::string::npos;
}

// Visits e, its later siblings and, by recursion, their descendants, each parent before its
// children; a null e ends the descent.
void collect(parsed_plot& plot, const XMLElement* e)
{
    for (; e != nullptr; e = e->NextSiblingElement()) {
        if (has_class(e, "value"))
            plot.marks.push_back(e);
        if (has_class(e, "bound"))
            plot.bounds.push_back(e);
        if (e->GetText() != nullptr)
            plot.texts.emplace_back(e->GetText());
        collect(plot, e->FirstChildElement());
    }
}

// Fills an object of the caller because ASSERT_* needs a function returning void. A failed
// assertion leaves only this function, so callers check the size of marks before indexing it.
void parse(parsed_plot& plot, const std::string& svg)
{
    ASSERT_EQ(plot.document.Parse(svg.c_str()), tinyxml2::XML_SUCCESS) << plot.document.ErrorStr();
    const XMLElement* root = plot.document.RootElement();
    ASSERT_STREQ(root->Name(), "svg");
    ASSERT_STREQ(root->Attribute("xmlns"), "http://www.w3.org/2000/svg");
    collect(plot, root);
}

bool contains(const std::vector<std::string>& texts, const std::string& part)
{
    for (const std::string& t : texts)
        if (t.find(part) != std::string::npos)
            return true;
    return false;
}

TEST(SingularValuePlotTest, DrawsOneMarkPerValueWithLabelledAxes)
{
    const hp_vector values = vector_of({100, 1, 1e-3, 0, nan_d});
    const hp_vector bounds = vector_of({1, 0, 2e-3, 1e-5, 0});
    parsed_plot plot;
    parse(plot, singular_value_plot(values, bounds));
    ASSERT_EQ(plot.marks.size(), values.size());
    EXPECT_TRUE(contains(plot.texts, "index i"));
    EXPECT_TRUE(contains(plot.texts, "singular value"));
    EXPECT_TRUE(has_class(plot.marks[3], "zero"));
    EXPECT_TRUE(has_class(plot.marks[4], "nonfinite"));
    // Larger values stand higher, a decade apart per factor of ten.
    const double y100 = plot.marks[0]->DoubleAttribute("cy");
    const double y1 = plot.marks[1]->DoubleAttribute("cy");
    const double y_milli = plot.marks[2]->DoubleAttribute("cy");
    // The y axis of SVG points down, so the larger value has the smaller cy.
    EXPECT_LT(y100, y1);
    // From 1 down to 1e-3 is three decades and from 100 to 1 is two: 3 / 2 = 1.5, whatever the
    // height of the plot.
    EXPECT_NEAR((y_milli - y1) / (y1 - y100), 1.5, 1e-6);
    // No bar for a zero bound; the bar of 1e-3 +- 2e-3 is open below.
    ASSERT_EQ(plot.bounds.size(), 3u);
    // The non-zero bounds are those of values 0, 2 and 3, so bar 1 belongs to 1e-3, whose lower
    // end is negative and has no logarithm.
    EXPECT_TRUE(has_class(plot.bounds[1], "open"));
    EXPECT_FALSE(has_class(plot.bounds[0], "open"));
}

TEST(SingularValuePlotTest, PlacesValuesFarBeyondTheDoubleRange)
{
    const hp_vector values = {ldexp(hp_float(1), 10000), hp_float(1), ldexp(hp_float(1), -16000)};
    const hp_vector bounds = {hp_float(0), ldexp(hp_float(1), -4000), hp_float(0)};
    parsed_plot plot;
    parse(plot, singular_value_plot(values, bounds));
    ASSERT_EQ(plot.marks.size(), 3u);
    double previous = -1;
    for (const XMLElement* mark : plot.marks) {
        // A missing cy reads as NaN and fails the next check instead of passing as 0.
        const double cy = mark->DoubleAttribute("cy", std::nan(""));
        ASSERT_TRUE(std::isfinite(cy));
        EXPECT_GT(cy, previous);
        previous = cy;
    }
    // About 7,800 decades: the labels step by a round number of decades.
    EXPECT_TRUE(contains(plot.texts, "10"));
}

// An unresolved value is printed as 0 but must not look like a true zero.
TEST(SingularValuePlotTest, DrawsUnresolvedValuesApartFromTrueZeros)
{
    // The two zeros are equal, so only the flags passed below can tell their marks apart.
    const hp_vector values = {hp_float(1), hp_float(0), hp_float(0)};
    parsed_plot plot;
    parse(plot, singular_value_plot(values, {}, {false, true, false}));
    ASSERT_EQ(plot.marks.size(), 3u);
    EXPECT_TRUE(has_class(plot.marks[1], "unresolved"));
    EXPECT_STREQ(plot.marks[1]->GetText(), "?");
    EXPECT_TRUE(has_class(plot.marks[2], "zero"));
    EXPECT_FALSE(has_class(plot.marks[2], "unresolved"));
    EXPECT_TRUE(contains(plot.texts, "? on the bottom edge"));
    EXPECT_TRUE(contains(plot.texts, "\xcf\x83 = 0, below the scale"));

    // Without unresolved values the note names none.
    parsed_plot plain;
    parse(plain, singular_value_plot(values, {}, {false, false, false}));
    // The search covers the marks' own texts too, so a stray "?" mark would also fail here.
    EXPECT_FALSE(contains(plain.texts, "?"));
}

} // namespace
