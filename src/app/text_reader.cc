#include "app/text_reader.h"

#include <cstdint>
#include <cstring>
#include <string_view>

#include "app/diagnostics.h"
#include "app/run_globals.h"
#include "base/text_channel.h"
#include "lists/string_list.h"

namespace marvek {
namespace {

constexpr int kCarriageReturn = 0x0D;
constexpr int kLineFeed = 0x0A;
constexpr int kEndOfText = 0x1A;  // Ctrl-Z

// Reads one line: up to and including its CR and one LF straight behind it.
// Bytes past the line capacity are skipped; Ctrl-Z and the end of input end
// the line without being taken.
void ReadLine(TextInput& input, LongString& line) {
  std::uint8_t bytes[kLineCapacity];
  std::size_t length = 0;
  for (;;) {
    int byte = input.PeekByte();
    if (byte < 0 || byte == kEndOfText) break;
    input.ReadByte();
    if (byte == kCarriageReturn) {
      if (input.PeekByte() == kLineFeed) input.ReadByte();
      break;
    }
    if (length < kLineCapacity) bytes[length++] = static_cast<std::uint8_t>(byte);
  }
  line.Assign(std::string_view(reinterpret_cast<const char*>(bytes), length));
}

bool EndOfInput(TextInput& input) {
  int byte = input.PeekByte();
  return byte < 0 || byte == kEndOfText;
}

// "<name> (<number>)" and CR alone, so the next progress text overwrites it.
void ShowProgress(const FileName& name, std::uint16_t number) {
  char text[kFileNameCapacity + 9];
  std::size_t length = name.Length();
  std::memcpy(text, name.View().data(), length);
  text[length++] = ' ';
  text[length++] = '(';
  char digits[5];
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + number % 10);
    number = static_cast<std::uint16_t>(number / 10);
  } while (number != 0);
  while (count > 0) text[length++] = digits[--count];
  text[length++] = ')';
  text[length++] = '\r';
  WriteConsole(std::string_view(text, length));
}

void WarnNotOpened(const FileName& name) {
  constexpr std::string_view kBefore = "File ";
  constexpr std::string_view kAfter = " not found.";
  char text[kBefore.size() + kFileNameCapacity + kAfter.size()];
  std::size_t length = 0;
  std::memcpy(text, kBefore.data(), kBefore.size());
  length += kBefore.size();
  std::memcpy(text + length, name.View().data(), name.Length());
  length += name.Length();
  std::memcpy(text + length, kAfter.data(), kAfter.size());
  length += kAfter.size();
  Warn(std::string_view(text, length));
}

}  // namespace

void ReadTextFile(const FileName& name) {
  char path[kFileNameCapacity + 1];
  std::memcpy(path, name.View().data(), name.Length());
  path[name.Length()] = '\0';

  TextInput input;
  bool opened = input.Open(path);
  // The open is judged once, here: its recorded error is taken back so that
  // it holds back neither the console text nor the reads that follow.
  ClearPendingIoError();
  CurrentFile = name;
  CurrentLine = 0;
  std::uint16_t lineCounter = 0;

  if (!opened) {
    // No empty line before the warning; the list stays empty and the run
    // goes on to write it.
    WarnNotOpened(name);
    return;
  }
  WriteConsole("\r\n");

  LongString line;
  while (!EndOfInput(input)) {
    ReadLine(input, line);
    ++lineCounter;
    CurrentLine = static_cast<std::int16_t>(lineCounter);
    // After a read failure the pending error holds this text back, so the
    // line cut short by it is stored but not shown.
    ShowProgress(name, lineCounter);
    if (line.Empty()) line.Assign(" ");
    Lines->Add(MakeHeapString(line));
  }
  input.Close();
}

}  // namespace marvek
