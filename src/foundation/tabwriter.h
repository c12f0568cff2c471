// Aligned columns. Text is split into lines and each line into cells ended by a tab; the text
// after the last tab of a line is no cell and is written as it stands. A column's width is the
// widest cell of the column over the run of consecutive lines that have that column, plus the
// padding, and at least the minimum width; cells are left-aligned and padded with the pad
// character. Widths count Unicode code points. Output is buffered until Flush.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace farm {

// A text as one cell: line feeds, tabs, carriage returns and the other control characters are
// written as escapes (\n, \t, \r, \x1f), so a name that holds one cannot break a row or add a
// column. Everything else stays as it is.
std::string CellText(std::string_view text);

class TabWriter {
 public:
  TabWriter(int min_width, int tab_width, int padding, char pad_char)
      : min_width_(min_width), tab_width_(tab_width), padding_(padding), pad_char_(pad_char) {}

  void Write(std::string_view text) { buffer_.append(text); }
  // Formats everything written since the last flush.
  std::string Flush();
  // Formats and writes to a stream.
  void FlushTo(std::FILE* out);

 private:
  struct Cell {
    std::string text;
    size_t width = 0;
  };
  using Line = std::vector<Cell>;

  void Format(std::string& out, size_t line0, size_t line1);
  void WriteLines(std::string& out, size_t line0, size_t line1);

  int min_width_;
  int tab_width_;
  int padding_;
  char pad_char_;
  std::string buffer_;
  std::vector<Line> lines_;
  std::vector<size_t> widths_;
};

}  // namespace farm
