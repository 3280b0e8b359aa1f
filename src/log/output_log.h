#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace batchtool {

// The output log: file names oldest first, at most MAX_ROWS of them, and the
// text stored for each distinct name. The window mirrors `items()` row for row.
class OutputLog final {
  public:
    static constexpr std::size_t MAX_ROWS = 100;

    struct Added {
        std::string row_text;  // "{filename} - {display_text}"
        bool dropped_first;    // the oldest row left through the cap
    };

    // Adds one entry. The display text is the file name when `sts_model` (the
    // model selected at this moment is a speech-to-speech one), else `text`.
    Added add(const std::string& filename, const std::string& text, bool sts_model);

    // The stored text of `filename`; none when the name was dropped with an
    // older row that shared it.
    std::optional<std::string> text_for(const std::string& filename) const;

    const std::vector<std::string>& items() const { return items_; }

  private:
    std::vector<std::string> items_;
    std::map<std::string, std::string> texts_;
};

// The file name of a row: its text up to the first " - ", or the whole text
// when it holds none.
std::string log_row_filename(const std::string& row_text);

// `filename` less one trailing ".wav"; a name without that ending is kept whole.
std::string without_wav_ending(const std::string& filename);

}  // namespace batchtool
