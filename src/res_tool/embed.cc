// SPDX-License-Identifier: MIT
#include "res_tool/embed.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "base/counted_string.h"
#include "base/os_calls.h"
#include "files/folder_entry.h"
#include "files/read_open.h"
#include "platform/host_sizes.h"
#include "res_tool/problem_lines.h"
#include "res_tool/text_output.h"

namespace marvek {
namespace {

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// The path ".incbin" reads, absolute so that the assembler finds it from
// any folder.
class IncludedPath {
 public:
  bool Make(std::string_view file) {
    std::size_t used = 0;
    if (file.empty() || file[0] != '/') {
      if (::getcwd(path_, sizeof path_) == nullptr) return false;
      while (path_[used] != '\0') ++used;
      if (used > 1) path_[used++] = '/';
    }
    if (used + file.size() >= sizeof path_) {
      errno = ENAMETOOLONG;
      return false;
    }
    for (char c : file) path_[used++] = c;
    path_[used] = '\0';
    length_ = used;
    return true;
  }
  std::string_view View() const { return {path_, length_}; }

 private:
  char path_[kFileNameCapacity + 1] = {};
  std::size_t length_ = 0;
};

// Puts bytes as the inside of a string of the assembler; in a C string
// too when twice is set (each backslash and quote escaped once more).
void PutAssemblerString(TextWriter& out, std::string_view bytes, bool inC) {
  for (char c : bytes) {
    if (c == '\\' || c == '"') out.Put(inC ? "\\\\\\" : "\\");
    out.PutChar(c);
  }
}

// The assembler's lines, each put by line(text) with FILE's path where
// the text holds "@PATH@" and NAME where it holds "@NAME@". The C
// preprocessor runs over them in both forms.
template <typename Line>
void AssemblerLines(Line line) {
  line("#if defined(__APPLE__)");
  line("  .section __TEXT,__const");
  line("  .globl _@NAME@");
  line("  .p2align 4");
  line("_@NAME@:");
  line("  .incbin \"@PATH@\"");
  line("L@NAME@_end:");
  line("  .globl _@NAME@_size");
  line("  .p2align 3");
  line("_@NAME@_size:");
  line("  .quad L@NAME@_end - _@NAME@");
  line("#else");
  line("  .pushsection .rodata.@NAME@,\"a\",%progbits");
  line("  .globl @NAME@");
  line("  .type @NAME@, %object");
  line("  .balign 16");
  line("@NAME@:");
  line("  .incbin \"@PATH@\"");
  line(".L@NAME@_end:");
  line("  .size @NAME@, .L@NAME@_end - @NAME@");
  line("  .globl @NAME@_size");
  line("  .type @NAME@_size, %object");
  line("#if __SIZEOF_SIZE_T__ == 8");
  line("  .balign 8");
  line("@NAME@_size:");
  line("  .quad .L@NAME@_end - @NAME@");
  line("  .size @NAME@_size, 8");
  line("#else");
  line("  .balign 4");
  line("@NAME@_size:");
  line("  .long .L@NAME@_end - @NAME@");
  line("  .size @NAME@_size, 4");
  line("#endif");
  line("  .popsection");
  line("#endif");
}

class EmbedSource : public TextContents {
 public:
  EmbedSource(const EmbedRequest& request, EmbedForm form, std::string_view path, int handle)
      : request_(request), form_(form), path_(path), handle_(handle) {}

  bool WriteTo(TextWriter& out, TextWriter& err) override {
    out.Put("/* The bytes of ");
    PutComment(out, request_.File);
    out.Put(", made by marvek-res embed: ");
    out.Put(request_.Name);
    out.Put(" and ");
    out.Put(request_.Name);
    out.Put("_size, for marvek_open_memory. */\n");
    if (form_ == EmbedForm::Array) return WriteArray(out, err);
    bool inC = form_ == EmbedForm::InlineAssembler;
    if (inC) out.Put("__asm__(\n");
    AssemblerLines([&](std::string_view text) {
      bool directive = !text.empty() && text[0] == '#';
      if (inC && !directive) out.Put("    \"");
      for (std::size_t at = 0; at < text.size();) {
        if (text.substr(at, 6) == "@NAME@") {
          out.Put(request_.Name);
          at += 6;
        } else if (text.substr(at, 6) == "@PATH@") {
          PutAssemblerString(out, path_, inC);
          at += 6;
        } else if (inC && !directive && (text[at] == '"' || text[at] == '\\')) {
          out.PutChar('\\');
          out.PutChar(text[at++]);
        } else {
          out.PutChar(text[at++]);
        }
      }
      out.Put(inC && !directive ? "\\n\"\n" : "\n");
    });
    if (inC) {
      out.Put(");\n");
    } else {
      // No executable stack for an object that needs none.
      out.Put("#if defined(__ELF__)\n  .section .note.GNU-stack,\"\",%progbits\n#endif\n");
    }
    return true;
  }

 private:
  // A name in a comment, with nothing that would end it.
  static void PutComment(TextWriter& out, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      if (c == '*' && i + 1 < text.size() && text[i + 1] == '/') {
        out.Put("*\\/");
        ++i;
      } else if (c == '\n' || c == '\r') {
        out.PutChar(' ');
      } else {
        out.PutChar(c);
      }
    }
  }

  bool WriteArray(TextWriter& out, TextWriter& err) {
    static const char kHex[] = "0123456789abcdef";
    out.Put("#include <stddef.h>\n#ifdef __cplusplus\nextern \"C\" {\n#endif\n");
    out.Put("extern const unsigned char ");
    out.Put(request_.Name);
    out.Put("[];\nextern const size_t ");
    out.Put(request_.Name);
    out.Put("_size;\n#ifdef __cplusplus\n}\n#endif\n");
    out.Put(
        "#if defined(__GNUC__)\n__attribute__((aligned(16)))\n#elif "
        "defined(_MSC_VER)\n__declspec(align(16))\n#endif\n");
    out.Put("const unsigned char ");
    out.Put(request_.Name);
    out.Put("[] = {\n");
    static std::uint8_t block[kBlockBytes];
    long long total = 0;
    for (;;) {
      ssize_t got = OsRead(handle_, block, sizeof block);
      if (got < 0) {
        TellFileProblem(err, request_.File, "cannot be read", errno);
        return false;
      }
      if (got == 0) break;
      char line[16 * 5 + 2];
      for (ssize_t at = 0; at < got;) {
        std::size_t used = 0;
        for (int k = 0; k < 16 && at < got; ++k, ++at) {
          std::uint8_t byte = block[at];
          line[used++] = '0';
          line[used++] = 'x';
          line[used++] = kHex[byte >> 4];
          line[used++] = kHex[byte & 15];
          line[used++] = ',';
        }
        line[used++] = '\n';
        out.Put(std::string_view(line, used));
      }
      total += got;
    }
    // An empty file still makes an array: C has none of no elements.
    if (total == 0) out.Put("0\n");
    out.Put("};\nconst size_t ");
    out.Put(request_.Name);
    out.Put("_size = ");
    out.PutDecimal(total);
    out.Put(";\n");
    return true;
  }

  const EmbedRequest& request_;
  EmbedForm form_;
  std::string_view path_;
  int handle_;
};

class EmbedHeader : public TextContents {
 public:
  EmbedHeader(const EmbedRequest& request) : request_(request) {}

  bool WriteTo(TextWriter& out, TextWriter&) override {
    std::string_view name = request_.Name;
    out.Put("/* The bytes of a resource file in the program, made by marvek-res embed. */\n#ifndef ");
    out.Put(name);
    out.Put("_H\n#define ");
    out.Put(name);
    out.Put(
        "_H\n#include <stddef.h>\n#ifdef __cplusplus\nextern \"C\" {\n#endif\nextern const unsigned char ");
    out.Put(name);
    out.Put("[];\nextern const size_t ");
    out.Put(name);
    out.Put("_size;\n#ifdef __cplusplus\n}\n#endif\n#endif\n");
    return true;
  }

 private:
  const EmbedRequest& request_;
};

}  // namespace

bool IsCName(std::string_view name) {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

int EmbedFile(const EmbedRequest& request, TextWriter& err) {
  EmbedForm form = request.Form;
  if (form == EmbedForm::ByExtension)
    form = EndsWith(request.Output, ".S") ? EmbedForm::Assembler : EmbedForm::Array;
  FileName name(request.File);
  if (name.TooLong()) {
    TellFileProblem(err, request.File, "cannot be read: a file name is at most 4095 bytes long", 0);
    return 1;
  }
  // The file is looked at (and for an array read) now, so that a missing
  // one is told here rather than by the assembler.
  // Reached as the outputs are: a stranger's link in a shared sticky
  // folder is not followed, so no file of the runner's is put into a
  // source its planter may read.
  FolderEntry entry;
  int handle = OpenToRead(name.CString(), O_RDONLY | O_CLOEXEC, entry);
  if (handle < 0 && entry.LinkRefused()) {
    StartLinkNotFollowed(err, request.File, entry.Path()).PutChar('\n');
    return 1;
  }
  if (handle < 0) {
    TellFileProblem(err, request.File, "cannot be read", errno);
    return 1;
  }
  struct stat info {};
  if (OsFstat(handle, &info) != 0 || !S_ISREG(info.st_mode)) {
    int error = errno;
    OsClose(handle);
    TellFileProblem(err, request.File,
                    S_ISREG(info.st_mode) ? "cannot be read" : "cannot be embedded: no regular file",
                    S_ISREG(info.st_mode) ? error : 0);
    return 1;
  }
  IncludedPath path;
  if (form != EmbedForm::Array) {
    for (char c : request.File) {
      if (c == '\n' || c == '\r' || c == '\0') {
        OsClose(handle);
        TellFileProblem(err, request.File,
                        "cannot be named in an assembler source: its name holds a CR or LF", 0);
        return 1;
      }
    }
    if (!path.Make(request.File)) {
      int error = errno;
      OsClose(handle);
      TellFileProblem(err, request.File, "cannot be named by its absolute path", error);
      return 1;
    }
  }
  EmbedSource source(request, form, path.View(), handle);
  int code = WriteTextFile(request.Output, source, err);
  OsClose(handle);
  if (code != 0 || request.Header.empty()) return code;
  EmbedHeader header(request);
  return WriteTextFile(request.Header, header, err);
}

}  // namespace marvek
