#include "foundation/tabwriter.h"

#include <fmt/format.h>

#include "foundation/text.h"

namespace farm {

std::string CellText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out += ch;
    }
  }
  return out;
}

std::string TabWriter::Flush() {
  lines_.clear();
  widths_.clear();
  // Split into lines of cells. The last line is whatever follows the last line feed (often
  // nothing); it is written without a line feed of its own.
  Line current;
  Cell cell;
  for (size_t i = 0; i < buffer_.size(); ++i) {
    const char c = buffer_[i];
    if (c == '\t' || c == '\n') {
      cell.width = CodePointCount(cell.text);
      current.push_back(std::move(cell));
      cell = Cell{};
      if (c == '\n') {
        lines_.push_back(std::move(current));
        current.clear();
      }
      continue;
    }
    cell.text += c;
  }
  cell.width = CodePointCount(cell.text);
  current.push_back(std::move(cell));
  lines_.push_back(std::move(current));
  buffer_.clear();

  std::string out;
  Format(out, 0, lines_.size());
  return out;
}

void TabWriter::FlushTo(std::FILE* out) {
  const std::string text = Flush();
  std::fwrite(text.data(), 1, text.size(), out);
}

// Column blocks: a run of consecutive lines that all have a cell in the current column (the
// last cell of a line does not count) is formatted with one width for that column.
void TabWriter::Format(std::string& out, size_t line0, size_t line1) {
  const size_t column = widths_.size();
  for (size_t row = line0; row < line1; ++row) {
    if (column + 1 >= lines_[row].size())
      continue;
    WriteLines(out, line0, row);
    line0 = row;
    size_t width = static_cast<size_t>(min_width_);
    for (; row < line1; ++row) {
      const Line& line = lines_[row];
      if (column + 1 >= line.size())
        break;
      const size_t w = line[column].width + static_cast<size_t>(padding_);
      if (w > width)
        width = w;
    }
    widths_.push_back(width);
    Format(out, line0, row);
    widths_.pop_back();
    line0 = row;
  }
  WriteLines(out, line0, line1);
}

void TabWriter::WriteLines(std::string& out, size_t line0, size_t line1) {
  for (size_t row = line0; row < line1; ++row) {
    const Line& line = lines_[row];
    for (size_t j = 0; j < line.size(); ++j) {
      const Cell& c = line[j];
      out += c.text;
      if (j < widths_.size() && widths_[j] > c.width) {
        out.append(widths_[j] - c.width, pad_char_);
      }
    }
    if (row + 1 < lines_.size())
      out += '\n';
  }
  (void)tab_width_;
}

}  // namespace farm
