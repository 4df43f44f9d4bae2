#include <Volume/Commands.h>

#include <Volume/DepexAssembler.h>
#include <Volume/GuidText.h>
#include <Volume/Inspect.h>
#include <Volume/VolumeBuilder.h>

#include <Errors/InputError.h>
#include <Files/InputFile.h>
#include <Files/OutputFile.h>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <string_view>
#include <vector>

namespace qv::emu::volume {

namespace fv = formats;

namespace {

// Input that mkfv or inspect cannot accept; reported as one line.
class BadInput : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Accepts decimal, or hexadecimal after 0x, and the whole text must be digits: signs, blanks and
// suffixes give nullopt. A bare "0x" is too short for the prefix test, so it is read as decimal
// and refused at the x.
std::optional<uint64_t> ParseNumber(std::string_view text) {
  if (text.empty()) {
    return std::nullopt;
  }
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  uint64_t value = 0;
  for (char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    }
    // Tests for overflow before multiplying, since the product itself would wrap unnoticed. In
    // decimal, 1844674407370955161 may be followed by 5, which gives UINT64_MAX, but not by 6,
    // because the limit then drops to 1844674407370955160.
    if (digit < 0 || value > (UINT64_MAX - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base)) {
      return std::nullopt;
    }
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
  }
  return value;
}

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return out;
}

// A number up to 0xFF, or a name that `nameOf` gives for some value; aliases first.
uint8_t ParseTypeCode(std::string_view text, const char* (*nameOf)(uint8_t), const char* what) {
  const std::string upper = Upper(text);
  // Comparing with a string_view compares the characters, not the pointers. The aliases apply to
  // section types only, because FREEFORM is also the name of a file type and must go through
  // nameOf there.
  if (what == std::string_view("section type")) {
    if (upper == "UI") {
      return fv::kSectionUserInterface;
    }
    if (upper == "FREEFORM") {
      return fv::kSectionFreeformSubtypeGuid;
    }
  }
  if (auto number = ParseNumber(text)) {
    if (*number > 0xFF) {
      throw BadInput(fmt::format("{} {} does not fit one byte", what, text));
    }
    return static_cast<uint8_t>(*number);
  }
  // Tries each one-byte code and takes the lowest whose name matches. The input was put in upper
  // case, so lower-case spellings match too; codes without a name give nullptr and are passed
  // over.
  for (unsigned code = 0; code <= 0xFF; ++code) {
    const char* name = nameOf(static_cast<uint8_t>(code));
    if (name != nullptr && upper == name) {
      return static_cast<uint8_t>(code);
    }
  }
  throw BadInput(fmt::format("unknown {} '{}'", what, text));
}

// The recipe as the options arrive, in command-line order.
struct MkfvState {
  std::string output;
  VolumeRecipe recipe;
  // Kept as text so that FinishMkfv can read it with ParseNumber, which takes both 4096 and
  // 0x1000.
  std::string blockSize = "0x1000";
  unsigned erasePolarity = 1;
  bool singleFile = false;                // write the one file (.ffs), not a volume
  std::optional<std::string> firstError;  // reported once parsing is over

  FileRecipe* CurrentFile(const char* option) {
    if (recipe.files.empty()) {
      Fail(fmt::format("{} given before any --file", option));
      return nullptr;
    }
    if (!recipe.files.back().prebuilt.empty()) {
      Fail(fmt::format("{} given after --ffs: an encoded file takes no options", option));
      return nullptr;
    }
    return &recipe.files.back();
  }
  void Fail(std::string reason) {
    if (!firstError) {
      firstError = std::move(reason);
    }
  }
  // Runs `step`, keeping the first bad-input reason it throws.
  template <typename Step>
  void Record(Step step) {
    try {
      step();
    } catch (const BadInput& e) {
      Fail(e.what());
    } catch (const VolumeError& e) {
      Fail(e.what());
    } catch (const InputError& e) {
      Fail(e.what());
    }
  }
};

// A name belongs to one file of a volume; only pad files may share one
// (PI 1.8 Vol. 3, 2.2.3: EFI_FFS_FILE_HEADER.Name).
void CheckUniqueNames(const VolumeRecipe& recipe) {
  for (size_t i = 0; i < recipe.files.size(); ++i) {
    // Looking only at earlier files compares each pair once and never a file with itself.
    for (size_t j = 0; j < i; ++j) {
      const FileRecipe& a = recipe.files[j];
      const FileRecipe& b = recipe.files[i];
      if (a.name == b.name && a.type != fv::kFileTypePad && b.type != fv::kFileTypePad) {
        throw BadInput(fmt::format("file {} is given twice: file names are unique in a volume", GuidText(b.name)));
      }
    }
  }
}

// The name of an .ffs file given to --ffs: one small-header file whose Size
// is the file's length (PI 1.8 Vol. 3, 2.2.3).
fv::FormatGuid PrebuiltFileName(const std::vector<uint8_t>& bytes, const std::string& path) {
  // Size is three bytes, lowest first: 0x34, 0x12, 0x00 at positions 20 to 22 mean 0x1234, so the
  // file must be 4660 bytes long. The header length is tested first so that these reads stay
  // inside the data.
  const auto size =
      bytes.size() >= fv::kFfsFileHeaderSize ? static_cast<uint64_t>(bytes[20] | bytes[21] << 8 | bytes[22] << 16) : 0;
  if (size != bytes.size()) {
    throw BadInput(fmt::format("{}: not one FFS file (its Size field does not give its length)", path));
  }
  fv::FormatGuid name;
  // The name is the first field of the header, so it is copied from the start of the bytes.
  std::memcpy(&name, bytes.data(), sizeof name);
  return name;
}

// The body is built by the caller before this looks for a file, so an error in building it is
// recorded ahead of a missing --file. Without a usable file the body is dropped.
void AddSection(MkfvState& state, const char* option, uint8_t type, std::vector<uint8_t> body) {
  if (FileRecipe* file = state.CurrentFile(option)) {
    file->sections.push_back(SectionRecipe{type, std::move(body)});
  }
}

int FinishMkfv(MkfvState& state, const std::string& prefix, std::ostream& out, std::ostream& err) {
  try {
    if (state.firstError) {
      throw BadInput(*state.firstError);
    }
    auto blockSize = ParseNumber(state.blockSize);
    if (!blockSize || *blockSize > UINT32_MAX) {
      throw BadInput(fmt::format("bad block size '{}'", state.blockSize));
    }
    if (state.erasePolarity > 1) {
      throw BadInput("--erase-polarity is 0 or 1");
    }
    state.recipe.blockSize = static_cast<uint32_t>(*blockSize);
    state.recipe.erasePolarity = state.erasePolarity == 1;
    CheckUniqueNames(state.recipe);
    if (state.singleFile && (state.recipe.files.size() != 1 || !state.recipe.files[0].prebuilt.empty())) {
      throw BadInput("--single-file writes exactly one --file");
    }
    const std::vector<uint8_t> bytes =
        state.singleFile ? EncodeFile(state.recipe.files[0], state.recipe.ffs3, state.recipe.erasePolarity)
                         : BuildVolume(state.recipe);
    WriteOutputFile(state.output, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    out << fmt::format("{}: {} bytes, {} file(s)\n", state.output, bytes.size(), state.recipe.files.size());
    return 0;
  } catch (const std::exception& e) {
    err << prefix << ": " << e.what() << '\n';
    return kExitBadInput;
  }
}

void ConfigureMkfv(CLI::App& cmd, const std::shared_ptr<MkfvState>& state) {
  MkfvState* s = state.get();
  cmd.add_option("-o,--output", s->output, "volume file to write")->type_name("FILE")->required();
  cmd.add_flag("--ffs3", s->recipe.ffs3, "FFS3 file system (files of 16 MiB and more)");
  cmd.add_option("--block-size", s->blockSize, "block size of the block map (default 0x1000)")->type_name("BYTES");
  cmd.add_option("--erase-polarity", s->erasePolarity, "1: erased bytes are 0xFF (default), 0: 0x00");
  cmd.add_option_function<std::string>(
         "--file",
         [s](const std::string& text) {
           s->Record([&] {
             auto name = ParseGuidText(text);
             if (!name) {
               throw BadInput(fmt::format("bad file GUID '{}'", text));
             }
             FileRecipe file;
             file.name = *name;
             s->recipe.files.push_back(file);
           });
         },
         "start a file named GUID")->type_name("GUID")
      ->trigger_on_parse();
  cmd.add_flag("--single-file", s->singleFile, "write the one file as an .ffs file instead of a volume");
  cmd.add_option_function<std::string>(
         "--ffs",
         [s](const std::string& path) {
           s->Record([&] {
             FileRecipe file;
             file.prebuilt = ReadInputFile(path, InputKind::kFfsFile);
             file.name = PrebuiltFileName(file.prebuilt, path);
             s->recipe.files.push_back(file);
           });
         },
         "add an already encoded file (.ffs) as it is")->type_name("FILE")
      ->trigger_on_parse();
  cmd.add_option_function<std::string>(
         "--depex",
         [s](const std::string& text) {
           s->Record([&] { AddSection(*s, "--depex", fv::kSectionDxeDepex, AssembleDepex(text)); });
         },
         "add a DXE_DEPEX section from its text, e.g. \"PUSH GUID PUSH GUID AND END\"")->type_name("TEXT")
      ->trigger_on_parse();
  cmd.add_option_function<std::string>(
         "--type",
         [s](const std::string& text) {
           s->Record([&] {
             const uint8_t type = ParseTypeCode(text, fv::FileTypeName, "file type");
             if (FileRecipe* file = s->CurrentFile("--type")) {
               file->type = type;
             }
           });
         },
         "file type of the current file (number or RAW, FREEFORM, DRIVER, ...; default FREEFORM)")->type_name("TYPE")
      ->trigger_on_parse();
  cmd.add_flag_callback(
         "--no-checksum",
         [s] {
           if (FileRecipe* file = s->CurrentFile("--no-checksum")) {
             file->dataChecksum = false;
           }
         },
         "current file: fixed 0xAA instead of a data checksum")
      ->trigger_on_parse();
  cmd.add_option_function<std::string>(
         "--raw",
         [s](const std::string& path) {
           if (s->CurrentFile("--raw") != nullptr) {
             s->Record([&] { AddSection(*s, "--raw", fv::kSectionRaw, ReadInputFile(path, InputKind::kSectionBody)); });
           }
         },
         "add a RAW section holding FILE")->type_name("FILE")
      ->trigger_on_parse();
  cmd.add_option_function<std::string>(
         "--section",
         [s](const std::string& spec) {
           if (s->CurrentFile("--section") == nullptr) {
             return;
           }
           s->Record([&] {
             const size_t colon = spec.find(':');
             if (colon == std::string::npos || colon == 0 || colon + 1 == spec.size()) {
               throw BadInput(fmt::format("--section wants TYPE:FILE, got '{}'", spec));
             }
             const uint8_t type =
                 ParseTypeCode(std::string_view(spec).substr(0, colon), fv::SectionTypeName, "section type");
             AddSection(*s, "--section", type, ReadInputFile(spec.substr(colon + 1), InputKind::kSectionBody));
           });
         },
         "add a section of TYPE (number or RAW, UI, VERSION, FREEFORM, ...) holding FILE")->type_name("TYPE:FILE")
      ->trigger_on_parse();
  cmd.add_option_function<std::string>(
         "--ui",
         [s](const std::string& name) {
           s->Record([&] { AddSection(*s, "--ui", fv::kSectionUserInterface, UserInterfaceBody(name)); });
         },
         "add a USER_INTERFACE section naming the current file")->type_name("NAME")
      ->trigger_on_parse();
}

int Inspect(const std::string& path, const std::string& prefix, std::ostream& out, std::ostream& err) {
  try {
    const std::vector<uint8_t> bytes = ReadInputFile(path, InputKind::kVolume);
    std::string reason;
    if (!InspectAny(bytes, out, &reason)) {  // the tree up to the error, then the reason
      out.flush();
      err << prefix << ": " << path << ": " << reason << '\n';
      return kExitBadInput;
    }
    return 0;
  } catch (const std::exception& e) {
    err << prefix << ": " << e.what() << '\n';
    return kExitBadInput;
  }
}

// The exit code is a reference because the command's callback sets it during parse; a copy taken
// at the call would still hold the initial 0.
int RunStandalone(CLI::App& app, std::span<const std::string> args, const std::string& name, int& exitCode,
                  std::ostream& out, std::ostream& err) {
  std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes the words last-first
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    // CallForHelp derives from ParseError, so its handler must come first, or a request for help
    // would be reported as bad input.
    out << app.help();
    return 0;
  } catch (const CLI::ParseError& e) {
    err << name << ": " << e.what() << '\n';
    return kExitBadInput;
  }
  return exitCode;
}

}  // namespace

CLI::App* AddMkfvCommand(CLI::App& app, int& exitCode, std::ostream& out, std::ostream& err, const char* program) {
  CLI::App* cmd = app.add_subcommand("mkfv", "build a PI firmware volume from files and sections");
  auto state = std::make_shared<MkfvState>();
  ConfigureMkfv(*cmd, state);
  const std::string prefix = std::string(program) + " mkfv";
  // This runs after the function has returned, so the state and prefix are held by the callback
  // itself. The exit code and both streams are captured by reference and must outlive the
  // application's parse.
  cmd->callback([state, prefix, &exitCode, &out, &err] { exitCode = FinishMkfv(*state, prefix, out, err); });
  return cmd;
}

CLI::App* AddInspectCommand(CLI::App& app, int& exitCode, std::ostream& out, std::ostream& err, const char* program) {
  CLI::App* cmd = app.add_subcommand("inspect", "print a firmware volume, or one firmware file (.ffs), as a tree of files and sections");
  auto path = std::make_shared<std::string>();
  cmd->add_option("volume", *path, "firmware volume or firmware file")->type_name("FILE")->required();
  const std::string prefix = std::string(program) + " inspect";
  cmd->callback([path, prefix, &exitCode, &out, &err] { exitCode = Inspect(*path, prefix, out, err); });
  return cmd;
}

int RunMkfv(std::span<const std::string> args, std::ostream& out, std::ostream& err, const char* program) {
  CLI::App app("mkfv: build a PI firmware volume from files and sections", "mkfv");
  int exitCode = 0;
  auto state = std::make_shared<MkfvState>();
  ConfigureMkfv(app, state);
  const std::string prefix = std::string(program) + " mkfv";
  // Capturing locals by reference works here because RunStandalone finishes parsing, callback
  // included, before this function returns.
  app.callback([state, &prefix, &exitCode, &out, &err] { exitCode = FinishMkfv(*state, prefix, out, err); });
  return RunStandalone(app, args, prefix, exitCode, out, err);
}

int RunInspect(std::span<const std::string> args, std::ostream& out, std::ostream& err, const char* program) {
  CLI::App app("inspect: print a firmware volume, or one firmware file (.ffs), as a tree of files and sections", "inspect");
  int exitCode = 0;
  std::string path;
  app.add_option("volume", path, "firmware volume or firmware file")->type_name("FILE")->required();
  const std::string prefix = std::string(program) + " inspect";
  app.callback([&] { exitCode = Inspect(path, prefix, out, err); });
  return RunStandalone(app, args, prefix, exitCode, out, err);
}

}  // namespace qv::emu::volume
