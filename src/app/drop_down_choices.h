#pragma once

#include <QString>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class QComboBox;

namespace batchtool {

// The choices of an editable drop-down whose edit text a Field follows.

// Fills an empty drop-down and selects its first choice, with the change
// signals a choice by hand would send, so the bound field holds it.
void fill_choices(QComboBox& combo, std::span<const std::string_view> choices);

// Puts `values` in place of the drop-down's choices without a change signal.
// `selected` (the field's text) stays as the edit text, and is the selected
// choice only where it is one of `values` exactly, case and all: a selection
// missing from the new list stays as typed.
void replace_choices(QComboBox& combo, const QString& selected,
                     const std::vector<std::string>& values);

}  // namespace batchtool
