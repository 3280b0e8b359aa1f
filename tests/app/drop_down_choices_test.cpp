// The choices of the window's editable drop-downs, built as the window builds
// them and bound to a field, with no window shown: a list that arrives keeps
// what the user typed or picked, and the first fill selects a choice the
// field follows.
#include "app/drop_down_choices.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QSignalSpy>
#include <QWidget>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "app/field.h"
#include "app/grid_form.h"

namespace batchtool {
namespace {

struct RefillCase {
    const char* name;
    const char* selected;  // the field's text before the list arrives
    int want_index;        // the selected choice after it, -1 for none
};

void PrintTo(const RefillCase& c, std::ostream* os) { *os << c.name; }

class RefillTest : public ::testing::TestWithParam<RefillCase> {
  protected:
    QWidget page;
    GridForm form{&page, &page, 5};
    Field field;
    QComboBox* combo = form.combo(0, "Select Voice:", field);
};

TEST_P(RefillTest, TheSelectionStaysAsTypedAndIsChosenOnlyWhenItIsInTheList) {
    const RefillCase& c = GetParam();
    field.set(QString::fromUtf8(c.selected));
    int writes = 0;
    field.add_listener([&] { ++writes; });
    QSignalSpy changed(combo, &QComboBox::currentTextChanged);

    replace_choices(*combo, field.text(), {"Adam", "Bella", "Zoe"});

    EXPECT_EQ(combo->count(), 3);
    EXPECT_EQ(combo->itemText(2), QStringLiteral("Zoe"));
    EXPECT_EQ(combo->currentIndex(), c.want_index);
    EXPECT_EQ(combo->currentText(), QString::fromUtf8(c.selected));
    EXPECT_EQ(field.text(), QString::fromUtf8(c.selected));
    // A list that arrives is no choice of the user's: nothing is told.
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(writes, 0);
}

INSTANTIATE_TEST_SUITE_P(Choices, RefillTest,
                         ::testing::Values(RefillCase{"InTheList", "Bella", 1},
                                           RefillCase{"MissingFromTheList", "Rachel", -1},
                                           RefillCase{"InTheListOnlyWithoutCase", "bella", -1},
                                           RefillCase{"AChoiceWithBlanksAround", " Bella", -1},
                                           RefillCase{"NothingSelected", "", -1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RefillTest, ARefillReplacesTheChoicesBefore) {
    replace_choices(*combo, QString(), {"Adam", "Bella"});
    replace_choices(*combo, QStringLiteral("Adam"), {"Zoe"});
    ASSERT_EQ(combo->count(), 1);
    EXPECT_EQ(combo->itemText(0), QStringLiteral("Zoe"));
    EXPECT_EQ(combo->currentText(), QStringLiteral("Adam"));
}

TEST_F(RefillTest, TheFirstFillSelectsTheFirstChoiceAndTheFieldFollows) {
    constexpr std::array<std::string_view, 3> choices = {"up", "down", "shift+1"};
    int writes = 0;
    field.add_listener([&] { ++writes; });
    fill_choices(*combo, choices);
    ASSERT_EQ(combo->count(), 3);
    EXPECT_EQ(combo->itemText(2), QStringLiteral("shift+1"));
    EXPECT_EQ(combo->currentIndex(), 0);
    EXPECT_EQ(field.text(), QStringLiteral("up"));
    EXPECT_GT(writes, 0);
}

}  // namespace
}  // namespace batchtool
