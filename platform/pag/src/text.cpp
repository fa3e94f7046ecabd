// Text layers: faces matched by fontconfig to the document's family and style and drawn by
// Cairo's FreeType backend; point text and box text (greedy word wrap), left, centre and right
// justification, leading, tracking, baseline shift, faux bold and italic, fill and stroke.
#include "render.h"

#include <cairo-ft.h>
#include <fontconfig/fontconfig.h>

#include <cmath>
#include <map>

namespace pag_standin {

struct TextRenderer::Impl {
  // Fonts in fontconfig's order of preference for a family and style.
  std::map<std::pair<std::string, std::string>, FcFontSet*> sorted;
  std::map<std::pair<std::string, int>, cairo_font_face_t*> faces;  // by file and index

  ~Impl() {
    for (auto& [key, face] : faces) cairo_font_face_destroy(face);
    for (auto& [key, set] : sorted) FcFontSetDestroy(set);
  }

  FcFontSet* candidates(const std::string& family, const std::string& style) {
    auto found = sorted.find({family, style});
    if (found != sorted.end()) return found->second;
    FcPattern* pattern = FcPatternCreate();
    if (!family.empty()) {
      FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    }
    if (!style.empty()) {
      FcPatternAddString(pattern, FC_STYLE, reinterpret_cast<const FcChar8*>(style.c_str()));
    }
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcFontSet* set = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
    if (set != nullptr) {
      // Each entry becomes a complete pattern (size, hinting and the like filled in).
      FcFontSet* rendered = FcFontSetCreate();
      for (int i = 0; i < set->nfont; ++i) {
        FcFontSetAdd(rendered, FcFontRenderPrepare(nullptr, pattern, set->fonts[i]));
      }
      FcFontSetDestroy(set);
      set = rendered;
    }
    FcPatternDestroy(pattern);
    sorted.emplace(std::make_pair(family, style), set);
    return set;
  }

  // The most preferred font of the family that has a glyph for every character of the text.
  cairo_font_face_t* face(const std::string& family, const std::string& style, const std::string& text) {
    FcFontSet* set = candidates(family, style);
    FcPattern* chosen = nullptr;
    if (set != nullptr && set->nfont > 0) {
      chosen = set->fonts[0];
      FcCharSet* needed = FcCharSetCreate();
      for (size_t i = 0; i < text.size();) {
        FcChar32 c = 0;
        const int length = FcUtf8ToUcs4(reinterpret_cast<const FcChar8*>(text.c_str() + i), &c,
                                        static_cast<int>(text.size() - i));
        if (length <= 0) break;
        if (c > 0x20) FcCharSetAddChar(needed, c);
        i += static_cast<size_t>(length);
      }
      for (int i = 0; i < set->nfont; ++i) {
        FcCharSet* has = nullptr;
        if (FcPatternGetCharSet(set->fonts[i], FC_CHARSET, 0, &has) == FcResultMatch &&
            FcCharSetIsSubset(needed, has)) {
          chosen = set->fonts[i];
          break;
        }
      }
      FcCharSetDestroy(needed);
    }
    FcChar8* file = nullptr;
    int index = 0;
    if (chosen != nullptr) {
      FcPatternGetString(chosen, FC_FILE, 0, &file);
      FcPatternGetInteger(chosen, FC_INDEX, 0, &index);
    }
    const std::pair<std::string, int> key{file != nullptr ? reinterpret_cast<const char*>(file) : "", index};
    auto found = faces.find(key);
    if (found != faces.end()) return found->second;
    cairo_font_face_t* face = chosen != nullptr ? cairo_ft_font_face_create_for_pattern(chosen) : nullptr;
    if (face == nullptr || cairo_font_face_status(face) != CAIRO_STATUS_SUCCESS) {
      if (face != nullptr) cairo_font_face_destroy(face);
      face = cairo_toy_font_face_create("sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    }
    faces.emplace(key, face);
    return face;
  }
};

namespace {

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      lines.emplace_back();
    } else if (c == '\x03') {
      lines.emplace_back();  // the exporter's end-of-text mark breaks a line too
    } else {
      lines.back() += c;
    }
  }
  return lines;
}

double lineWidth(cairo_t* cr, const std::string& line, double tracking) {
  if (line.empty()) return 0;
  cairo_text_extents_t extents;
  cairo_text_extents(cr, line.c_str(), &extents);
  size_t characters = 0;
  for (unsigned char c : line) characters += (c & 0xC0) != 0x80;
  return extents.x_advance + tracking * double(characters > 0 ? characters - 1 : 0);
}

// Break opportunities: after a space, and around every CJK character (which needs no space).
std::vector<std::string> breakUnits(const std::string& line) {
  std::vector<std::string> units(1);
  size_t i = 0;
  while (i < line.size()) {
    const unsigned char lead = static_cast<unsigned char>(line[i]);
    const size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    const std::string character = line.substr(i, length);
    const bool wide = length >= 3;  // U+0800 and up: CJK, kana, hangul and the like
    if (wide && !units.back().empty()) units.emplace_back();
    units.back() += character;
    if (wide || character == " ") units.emplace_back();
    i += length;
  }
  if (units.back().empty()) units.pop_back();
  return units;
}

void trimRight(std::string& text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
}

// Greedy wrap into lines no wider than the box.
std::vector<std::string> wrap(cairo_t* cr, const std::string& line, double width, double tracking) {
  std::vector<std::string> out;
  std::string current;
  for (const std::string& unit : breakUnits(line)) {
    std::string candidate = current + unit;
    trimRight(candidate);
    if (!current.empty() && lineWidth(cr, candidate, tracking) > width) {
      trimRight(current);
      out.push_back(current);
      current = unit;
    } else {
      current += unit;
    }
  }
  trimRight(current);
  out.push_back(current);
  return out;
}

void setColor(cairo_t* cr, Color c) {
  cairo_set_source_rgb(cr, c.red / 255.0, c.green / 255.0, c.blue / 255.0);
}

}  // namespace

TextRenderer::TextRenderer() : impl_(std::make_unique<Impl>()) {}
TextRenderer::~TextRenderer() = default;

void TextRenderer::draw(cairo_t* cr, const TextDocument& d) {
  if (d.text.empty() || !(d.fontSize > 0) || !std::isfinite(d.fontSize) || d.fontSize > 4096) return;
  cairo_save(cr);
  cairo_set_font_face(cr, impl_->face(d.fontFamily, d.fontStyle, d.text));
  cairo_matrix_t font;
  cairo_matrix_init_scale(&font, d.fontSize, d.fontSize);
  if (d.fauxItalic) font.xy = -0.2 * d.fontSize;
  cairo_set_font_matrix(cr, &font);

  const double leading = d.leading > 0 ? d.leading : 1.2 * d.fontSize;
  const double tracking = std::isfinite(d.tracking) ? d.tracking / 1000.0 * d.fontSize : 0;
  std::vector<std::string> lines;
  for (const std::string& line : splitLines(d.text)) {
    if (d.boxText && d.boxTextSize.x > 0) {
      for (std::string& wrapped : wrap(cr, line, d.boxTextSize.x, tracking)) lines.push_back(std::move(wrapped));
    } else {
      lines.push_back(line);
    }
  }
  if (lines.size() > 10000) lines.resize(10000);

  double anchorX = 0;
  double baseline = -d.baselineShift;
  const auto justification = static_cast<int>(d.justification);
  if (d.boxText) {
    anchorX = d.boxTextPos.x;
    baseline += d.firstBaseLine;  // the first line's baseline, in the layer's space
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const double width = lineWidth(cr, line, tracking);
    double x = anchorX;
    const double box = d.boxText ? d.boxTextSize.x : 0;
    const bool last = i + 1 == lines.size();
    int align = justification;  // 0 left, 1 centre, 2 right
    if (justification >= 3) align = last ? (justification == 4 ? 2 : justification == 5 ? 1 : 0) : 0;
    if (align == 1) x += box / 2 - width / 2;
    if (align == 2) x += box - width;
    const double y = baseline + double(i) * leading;
    // A line that starts a million pixels or more from the output (a damaged leading or shift)
    // shows nothing in a frame; Cairo's fixed-point coordinates cannot hold it, and drawing it
    // anyway has taken gigabytes.
    double deviceX = x, deviceY = y;
    cairo_user_to_device(cr, &deviceX, &deviceY);
    if (!(std::fabs(deviceX) < 1e6 && std::fabs(deviceY) < 1e6)) continue;

    cairo_new_path(cr);
    if (tracking == 0) {
      cairo_move_to(cr, x, y);
      cairo_text_path(cr, line.c_str());
    } else {
      cairo_glyph_t* glyphs = nullptr;
      int count = 0;
      cairo_scaled_font_t* scaled = cairo_get_scaled_font(cr);
      if (cairo_scaled_font_text_to_glyphs(scaled, x, y, line.c_str(), int(line.size()), &glyphs,
                                           &count, nullptr, nullptr, nullptr) == CAIRO_STATUS_SUCCESS) {
        for (int g = 0; g < count; ++g) glyphs[g].x += tracking * g;
        cairo_glyph_path(cr, glyphs, count);
      }
      cairo_glyph_free(glyphs);
    }
    auto fill = [&] {
      if (!d.applyFill) return;
      setColor(cr, d.fillColor);
      cairo_fill_preserve(cr);
      if (d.fauxBold) {
        cairo_set_line_width(cr, d.fontSize / 30.0);
        cairo_stroke_preserve(cr);
      }
    };
    auto stroke = [&] {
      if (!d.applyStroke || !(d.strokeWidth > 0)) return;
      setColor(cr, d.strokeColor);
      cairo_set_line_width(cr, d.strokeWidth);
      cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
      cairo_stroke_preserve(cr);
    };
    if (d.strokeOverFill) {
      fill();
      stroke();
    } else {
      stroke();
      fill();
    }
    cairo_new_path(cr);
  }
  cairo_restore(cr);
}

}  // namespace pag_standin
