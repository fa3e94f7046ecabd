// Text layers: faces matched by fontconfig to the document's family and style and drawn by
// Cairo's FreeType backend; point text and box text (greedy word wrap), left, centre and right
// justification, leading, tracking, baseline shift, faux bold and italic, fill and stroke.
#include "render.h"

#include "frame_budget.h"

#include <cairo-ft.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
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

size_t characterCount(const std::string& text) {
  size_t characters = 0;
  for (unsigned char c : text) characters += (c & 0xC0) != 0x80;
  return characters;
}

double advance(cairo_t* cr, const std::string& text) {
  if (text.empty()) return 0;
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text.c_str(), &extents);
  return extents.x_advance;
}

// Greedy wrap into lines no wider than the box. A candidate line's width is first estimated
// from the advances of its pieces (advances add up, no kerning applies between them) and
// measured whole only when the estimate comes within a quarter em of the box, so a paragraph
// is wrapped in work that grows with its length, not with its length squared.
std::vector<std::string> wrap(cairo_t* cr, const std::string& line, double width, double tracking,
                              double fontSize) {
  std::vector<std::string> out;
  std::string current;
  double currentAdvance = 0;  // of `current` as it stands, trailing spaces included
  size_t currentCharacters = 0;
  for (const std::string& unit : breakUnits(line)) {
    const double unitAdvance = advance(cr, unit);
    bool tooWide = false;
    if (!current.empty()) {
      std::string trimmedUnit = unit;
      trimRight(trimmedUnit);
      double estimate = NAN;
      if (!trimmedUnit.empty()) {
        const size_t characters = currentCharacters + characterCount(trimmedUnit);
        estimate = currentAdvance + advance(cr, trimmedUnit) + tracking * double(characters - 1);
      }
      const double margin = 0.25 * fontSize + 1e-6 * (std::fabs(currentAdvance) + std::fabs(unitAdvance) +
                                                      std::fabs(tracking) * double(currentCharacters + 1));
      if (std::isfinite(estimate) && std::isfinite(margin) && estimate > width + margin) {
        tooWide = true;
      } else if (!(std::isfinite(estimate) && std::isfinite(margin) && estimate < width - margin)) {
        std::string candidate = current + unit;
        trimRight(candidate);
        tooWide = lineWidth(cr, candidate, tracking) > width;
      }
    }
    if (tooWide) {
      trimRight(current);
      out.push_back(current);
      current = unit;
      currentAdvance = unitAdvance;
      currentCharacters = characterCount(unit);
    } else {
      current += unit;
      currentAdvance += unitAdvance;
      currentCharacters += characterCount(unit);
    }
  }
  trimRight(current);
  out.push_back(current);
  return out;
}

// What a glyph drawn costs the frame besides the pixels it covers (its outline looked up,
// placed and scan-converted): about what filling this many pixels costs.
constexpr double kGlyphCost = 8192;

// Moves the glyphs whose ink can reach cr's clip to the front, as many as the frame's budget
// holds, and returns how many they are. A glyph's ink stays within `reach` user units of its
// origin; each costs the glyph cost, the device pixels of a square `size` a side and, when
// stroked `strokeWidth` wide, the stroke's round joins: each of a glyph's dozen or so corners
// is an arc of edges reaching across the width, stepped through every row it spans. Glyphs
// beyond the output (a damaged tracking, a line of a hundred thousand characters) are neither
// outlined nor counted.
int keepVisibleGlyphs(cairo_t* cr, cairo_glyph_t* glyphs, int count, double reach, double size,
                      double strokeWidth) {
  double cx1, cy1, cx2, cy2;
  cairo_save(cr);
  cairo_identity_matrix(cr);
  cairo_clip_extents(cr, &cx1, &cy1, &cx2, &cy2);
  cairo_restore(cr);
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  // The device box of a square of half side r around a point reaches r times these each way.
  const double rx = reach * (std::fabs(m.xx) + std::fabs(m.xy));
  const double ry = reach * (std::fabs(m.yx) + std::fabs(m.yy));
  const double clipArea = std::max(0.0, cx2 - cx1) * std::max(0.0, cy2 - cy1);
  double area = size * std::hypot(m.xx, m.yx) * size * std::hypot(m.xy, m.yy);
  if (!(area <= clipArea)) area = clipArea;
  const double strokeDevice = strokeWidth * std::max(std::hypot(m.xx, m.yx), std::hypot(m.xy, m.yy));
  double joins = 16 * strokeDevice * strokeDevice;
  if (!(joins <= 16 * clipArea)) joins = 16 * clipArea;
  int kept = 0;
  for (int i = 0; i < count; ++i) {
    double gx = glyphs[i].x, gy = glyphs[i].y;
    cairo_user_to_device(cr, &gx, &gy);
    if (!(gx + rx > cx1 && gx - rx < cx2 && gy + ry > cy1 && gy - ry < cy2)) continue;
    if (!FrameBudget::spend(kGlyphCost + area + joins)) break;
    glyphs[kept++] = glyphs[i];
  }
  return kept;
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
      for (std::string& wrapped : wrap(cr, line, d.boxTextSize.x, tracking, d.fontSize)) {
        lines.push_back(std::move(wrapped));
      }
    } else {
      lines.push_back(line);
    }
  }
  if (lines.size() > 10000) lines.resize(10000);

  // How far a stroke or the faux bold reaches beyond a glyph's outline.
  const double strokeReach = d.applyStroke && d.strokeWidth > 0 ? double(d.strokeWidth) / 2 : 0;
  const double inkGrowth = std::max(strokeReach, d.fauxBold ? d.fontSize / 60.0 : 0.0);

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

    // A line's fill and stroke cost about a glyph's worth besides their glyphs.
    if (!FrameBudget::spend(kGlyphCost)) break;
    cairo_new_path(cr);
    cairo_glyph_t* glyphs = nullptr;
    int count = 0;
    cairo_scaled_font_t* scaled = cairo_get_scaled_font(cr);
    if (cairo_scaled_font_text_to_glyphs(scaled, x, y, line.c_str(), int(line.size()), &glyphs, &count,
                                         nullptr, nullptr, nullptr) != CAIRO_STATUS_SUCCESS) {
      count = 0;
    }
    for (int g = 0; g < count; ++g) glyphs[g].x += tracking * g;
    const int kept = keepVisibleGlyphs(cr, glyphs, count, 4 * d.fontSize + inkGrowth, d.fontSize + inkGrowth,
                                       2 * strokeReach);
    if (kept > 0) cairo_glyph_path(cr, glyphs, kept);
    cairo_glyph_free(glyphs);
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
    if (FrameBudget::exhausted()) break;  // the lines after are left out too
  }
  cairo_restore(cr);
}

}  // namespace pag_standin
