// fontgen: renders the two CDU fonts from B612 Mono and writes the base64 font container
// (assets/larkspan_mcdu_font.b64) and, on request, a PNG sheet of every glyph for review.
//
//   fontgen [--font FILE] [--output FILE] [--sheet FILE.png]

#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QRawFont>
#include <QStringList>

#include <cstdio>
#include <exception>
#include <string>

#include "font_container.h"
#include "font_sheet.h"
#include "glyph_renderer.h"

namespace larkspan::fontgen {
namespace {

// Where Debian and Ubuntu (package fonts-b612) install the font; set at build time.
constexpr const char* DEFAULT_FONT = LARKSPAN_B612_MONO_FONT;
// The outlines are read at this many pixels per em; only their proportions matter.
constexpr double OUTLINE_PIXEL_SIZE = 1000.0;

struct Options {
  QString font = QString::fromUtf8(DEFAULT_FONT);
  QString output;
  QString sheet;
};

void print_usage(std::FILE* stream) {
  std::fprintf(stream,
               "Usage: fontgen [--font FILE] [--output FILE] [--sheet FILE.png]\n"
               "  --font FILE    B612 Mono font file (default %s)\n"
               "  --output FILE  write the base64 font container\n"
               "  --sheet FILE   write a PNG sheet of both fonts\n",
               DEFAULT_FONT);
}

// Returns false (after a message) when the command line is not understood.
bool parse_options(const QStringList& arguments, Options& options) {
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    QString* target = nullptr;
    if (argument == QLatin1String("--font")) {
      target = &options.font;
    } else if (argument == QLatin1String("--output")) {
      target = &options.output;
    } else if (argument == QLatin1String("--sheet")) {
      target = &options.sheet;
    } else {
      std::fprintf(stderr, "fontgen: unknown argument '%s'\n", argument.toLocal8Bit().constData());
      return false;
    }
    if (i + 1 >= arguments.size()) {
      std::fprintf(stderr, "fontgen: %s needs a file name\n", argument.toLocal8Bit().constData());
      return false;
    }
    *target = arguments[++i];
  }
  if (options.output.isEmpty() && options.sheet.isEmpty()) {
    std::fprintf(stderr, "fontgen: nothing to do, give --output and/or --sheet\n");
    return false;
  }
  return true;
}

bool write_text(const QString& path, const std::string& text) {
  // No text mode: the container keeps its LF line ends on every platform.
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    return false;
  }
  const auto size = static_cast<qint64>(text.size());
  return file.write(text.data(), size) == size && file.flush();
}

int run(const Options& options) {
  if (!QFileInfo::exists(options.font)) {
    std::fprintf(stderr,
                 "fontgen: font file not found: %s\n"
                 "         install B612 Mono (Debian/Ubuntu: apt-get install fonts-b612) or pass "
                 "--font FILE\n",
                 options.font.toLocal8Bit().constData());
    return 2;
  }
  const QRawFont font(options.font, OUTLINE_PIXEL_SIZE, QFont::PreferNoHinting);
  if (!font.isValid()) {
    std::fprintf(stderr, "fontgen: not a usable font file: %s\n", options.font.toLocal8Bit().constData());
    return 2;
  }
  const std::vector<Glyph> large = GlyphRenderer(font, LARGE_FONT_SIZE).render_all();
  const std::vector<Glyph> small = GlyphRenderer(font, SMALL_FONT_SIZE).render_all();

  if (!options.output.isEmpty()) {
    const Bytes container = font_container(glyph_data(large), glyph_data(small));
    if (!write_text(options.output, base64_lines(container))) {
      std::fprintf(stderr, "fontgen: cannot write %s\n", options.output.toLocal8Bit().constData());
      return 1;
    }
    std::printf("fontgen: wrote %s (%zu bytes of font container)\n", options.output.toLocal8Bit().constData(),
                container.size());
  }
  if (!options.sheet.isEmpty()) {
    const int id = QFontDatabase::addApplicationFont(options.font);
    const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
    const QString family = families.isEmpty() ? QString() : families.front();
    if (!font_sheet(large, small, family).save(options.sheet, "PNG")) {
      std::fprintf(stderr, "fontgen: cannot write %s\n", options.sheet.toLocal8Bit().constData());
      return 1;
    }
    std::printf("fontgen: wrote %s\n", options.sheet.toLocal8Bit().constData());
  }
  return 0;
}

}  // namespace
}  // namespace larkspan::fontgen

int main(int argc, char** argv) {
  using namespace larkspan::fontgen;
  // The tool draws only into images: no window system is needed.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QGuiApplication app(argc, argv);
  Options options;
  if (!parse_options(QCoreApplication::arguments(), options)) {
    print_usage(stderr);
    return 2;
  }
  try {
    return run(options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "fontgen: %s\n", error.what());
    return 1;
  }
}
