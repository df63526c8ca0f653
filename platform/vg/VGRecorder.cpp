/*
 * Keeps a log of drawing calls while they still reach a real back end. The recorder stands in for
 * a context's back end: a logged method first appends its name, numbers and text to one list, then
 * passes its own arguments on to the back end it owns and returns that one's result. The free
 * functions at the end find the recorder through the context, hand out the list or empty it. The
 * list runs on across frames until it is cleared, so clear it before the calls to be examined.
 */
#include "VGRecorder.h"

#include <cstdio>
#include <cstring>

#include "VGBackend.h"

namespace vg
{
namespace
{
// Copies the text, so a logged call stays readable after the caller's buffer changes. A null
// string gives an empty text, a null end means the string is zero-terminated, and an end before
// the start gives an empty text instead of a huge unsigned length. With "abcdef" and an end three
// characters in, the result is "abc".
std::string textOf(const char* string, const char* end)
{
  if (!string) return {};
  return end ? std::string(string, end > string ? static_cast<std::size_t>(end - string) : 0) : std::string(string);
}

// Widens the four float channels to double without rounding, in the order red, green, blue, alpha.
std::vector<double> colorArgs(NVGcolor c)
{
  return {c.r, c.g, c.b, c.a};
}

// Calls that the inner back end makes on itself do not pass through here, so the list holds what
// the caller asked for, not how it was carried out.
class RecordingBackend final : public Backend
{
 public:
  // Takes ownership of the inner back end, which must not be null: the methods forward to it
  // unchecked.
  explicit RecordingBackend(std::unique_ptr<Backend> inner) : inner_(std::move(inner)) {}

  std::vector<NVGrecordedCall>& calls() { return calls_; }

  void resizeScreen(int width, int height) override
  {
    // The ints need the cast because a braced list of doubles rejects a narrowing conversion from
    // a non-constant int; floats widen without one.
    add("nvgResizeScreen", {double(width), double(height)});
    inner_->resizeScreen(width, height);
  }
  // These four pass through unlogged, so reading or saving pixels in the middle of a recording
  // leaves the list unchanged.
  NVGimageData screenData() override { return inner_->screenData(); }
  NVGimageData imageData(int image) override { return inner_->imageData(image); }
  bool writeScreenPNG(const char* path) override { return inner_->writeScreenPNG(path); }
  bool writeImagePNG(int image, const char* path) override { return inner_->writeImagePNG(image, path); }

  int createFramebuffer(int width, int height, int imageFlags) override
  {
    // Logged before the call is forwarded, so the new framebuffer's number is not in the entry,
    // only in the return value.
    add("mnvgCreateFramebuffer", {double(width), double(height), double(imageFlags)});
    return inner_->createFramebuffer(width, height, imageFlags);
  }
  int createFramebufferOnMemory(unsigned char* pixels, int width, int height, int stride) override
  {
    // The pixel address is left out, since it can differ from run to run and would make equal call
    // sequences compare unequal.
    add("mnvgCreateFramebufferOnMemory", {double(width), double(height), double(stride)});
    return inner_->createFramebufferOnMemory(pixels, width, height, stride);
  }
  void bindFramebuffer(int image) override
  {
    add("mnvgBindFramebuffer", {double(image)});
    inner_->bindFramebuffer(image);
  }
  void deleteFramebuffer(int image) override
  {
    add("mnvgDeleteFramebuffer", {double(image)});
    inner_->deleteFramebuffer(image);
  }

  void beginFrame(float w, float h, float ratio) override
  {
    add("nvgBeginFrame", {w, h, ratio});
    inner_->beginFrame(w, h, ratio);
  }
  void endFrame() override
  {
    add("nvgEndFrame", {});
    inner_->endFrame();
  }

  void save() override
  {
    add("nvgSave", {});
    inner_->save();
  }
  void restore() override
  {
    add("nvgRestore", {});
    inner_->restore();
  }
  void strokeColor(NVGcolor color) override
  {
    add("nvgStrokeColor", colorArgs(color));
    inner_->strokeColor(color);
  }
  void fillColor(NVGcolor color) override
  {
    add("nvgFillColor", colorArgs(color));
    inner_->fillColor(color);
  }
  // The text names the kind of paint, and that decides how the numbers read: 4 for a colour, 4 + 4
  // + 4 = 12 for a gradient (points, inner colour, outer colour), 7 for an image. A kind outside
  // the switch is still logged, with no numbers and no text.
  void fillPaint(const NVGpaint& p) override
  {
    std::vector<double> args;
    std::string kind;
    switch (p.kind)
    {
      case NVGpaintKind::color:
        kind = "color";
        args = colorArgs(p.innerColor);
        break;
      case NVGpaintKind::linearGradient:
      case NVGpaintKind::radialGradient:
        kind = p.kind == NVGpaintKind::linearGradient ? "linear" : "radial";
        args = {p.x0, p.y0, p.x1, p.y1};
        for (float v : p.innerColor.rgba) args.push_back(v);
        for (float v : p.outerColor.rgba) args.push_back(v);
        break;
      case NVGpaintKind::imagePattern:
        kind = "image";
        args = {p.x0, p.y0, p.x1, p.y1, p.angle, double(p.image), p.alpha};
        break;
    }
    add("nvgFillPaint", std::move(args), std::move(kind));
    inner_->fillPaint(p);
  }
  void strokeWidth(float width) override
  {
    add("nvgStrokeWidth", {width});
    inner_->strokeWidth(width);
  }
  void lineCap(int cap) override
  {
    add("nvgLineCap", {double(cap)});
    inner_->lineCap(cap);
  }
  void lineJoin(int join) override
  {
    add("nvgLineJoin", {double(join)});
    inner_->lineJoin(join);
  }
  void globalAlpha(float alpha) override
  {
    add("nvgGlobalAlpha", {alpha});
    inner_->globalAlpha(alpha);
  }

  void resetTransform() override
  {
    add("nvgResetTransform", {});
    inner_->resetTransform();
  }
  void translate(float x, float y) override
  {
    // Transforms are logged as calls of their own, and path coordinates as the caller gave them;
    // to know where a shape lands, follow the transform calls before it.
    add("nvgTranslate", {x, y});
    inner_->translate(x, y);
  }
  void rotate(float angle) override
  {
    add("nvgRotate", {angle});
    inner_->rotate(angle);
  }
  void scale(float x, float y) override
  {
    add("nvgScale", {x, y});
    inner_->scale(x, y);
  }

  int createImageMem(int imageFlags, const unsigned char* data, int ndata) override
  {
    // Only the byte count stands for the data, so two different images with equal flags and size
    // give equal entries.
    add("nvgCreateImageMem", {double(imageFlags), double(ndata)});
    return inner_->createImageMem(imageFlags, data, ndata);
  }
  void imageSize(int image, int* w, int* h) override
  {
    // A query, yet logged; the sizes it writes back are not.
    add("nvgImageSize", {double(image)});
    inner_->imageSize(image, w, h);
  }
  void deleteImage(int image) override
  {
    add("nvgDeleteImage", {double(image)});
    inner_->deleteImage(image);
  }

  void scissor(float x, float y, float w, float h) override
  {
    add("nvgScissor", {x, y, w, h});
    inner_->scissor(x, y, w, h);
  }
  void intersectScissor(float x, float y, float w, float h) override
  {
    add("nvgIntersectScissor", {x, y, w, h});
    inner_->intersectScissor(x, y, w, h);
  }
  void resetScissor() override
  {
    add("nvgResetScissor", {});
    inner_->resetScissor();
  }

  void pushWriteBox(float x, float y, float w, float h) override
  {
    add("nvgPushWriteBox", {x, y, w, h});
    inner_->pushWriteBox(x, y, w, h);
  }
  void popWriteBox() override
  {
    add("nvgPopWriteBox", {});
    inner_->popWriteBox();
  }
  // Not logged, unlike the push and pop that change the write box.
  bool currentWriteBox(int* box) override { return inner_->currentWriteBox(box); }

  void beginPath() override
  {
    add("nvgBeginPath", {});
    inner_->beginPath();
  }
  void moveTo(float x, float y) override
  {
    add("nvgMoveTo", {x, y});
    inner_->moveTo(x, y);
  }
  void lineTo(float x, float y) override
  {
    add("nvgLineTo", {x, y});
    inner_->lineTo(x, y);
  }
  void bezierTo(float c1x, float c1y, float c2x, float c2y, float x, float y) override
  {
    add("nvgBezierTo", {c1x, c1y, c2x, c2y, x, y});
    inner_->bezierTo(c1x, c1y, c2x, c2y, x, y);
  }
  void quadTo(float cx, float cy, float x, float y) override
  {
    add("nvgQuadTo", {cx, cy, x, y});
    inner_->quadTo(cx, cy, x, y);
  }
  void arcTo(float x1, float y1, float x2, float y2, float radius) override
  {
    add("nvgArcTo", {x1, y1, x2, y2, radius});
    inner_->arcTo(x1, y1, x2, y2, radius);
  }
  void closePath() override
  {
    add("nvgClosePath", {});
    inner_->closePath();
  }
  void pathWinding(int dir) override
  {
    add("nvgPathWinding", {double(dir)});
    inner_->pathWinding(dir);
  }
  void arc(float cx, float cy, float r, float a0, float a1, int dir) override
  {
    add("nvgArc", {cx, cy, r, a0, a1, double(dir)});
    inner_->arc(cx, cy, r, a0, a1, dir);
  }
  void rect(float x, float y, float w, float h) override
  {
    add("nvgRect", {x, y, w, h});
    inner_->rect(x, y, w, h);
  }
  void roundedRect(float x, float y, float w, float h, float r) override
  {
    add("nvgRoundedRect", {x, y, w, h, r});
    inner_->roundedRect(x, y, w, h, r);
  }
  void circle(float cx, float cy, float r) override
  {
    add("nvgCircle", {cx, cy, r});
    inner_->circle(cx, cy, r);
  }
  void fill() override
  {
    add("nvgFill", {});
    inner_->fill();
  }
  void stroke() override
  {
    add("nvgStroke", {});
    inner_->stroke();
  }

  int createFontMem(const char* name, const unsigned char* data, int ndata) override
  {
    // A null name is logged as an empty text because a std::string must not be built from null;
    // the inner back end still receives the null itself.
    add("nvgCreateFontMem", {double(ndata)}, name ? name : "");
    return inner_->createFontMem(name, data, ndata);
  }
  void fontSize(float size) override
  {
    add("nvgFontSize", {size});
    inner_->fontSize(size);
  }
  void textLetterSpacing(float spacing) override
  {
    add("nvgTextLetterSpacing", {spacing});
    inner_->textLetterSpacing(spacing);
  }
  void textLineHeight(float lineHeight) override
  {
    add("nvgTextLineHeight", {lineHeight});
    inner_->textLineHeight(lineHeight);
  }
  void textAlign(int align) override
  {
    add("nvgTextAlign", {double(align)});
    inner_->textAlign(align);
  }
  void fontFaceId(int font) override
  {
    add("nvgFontFaceId", {double(font)});
    inner_->fontFaceId(font);
  }
  float text(float x, float y, const char* string, const char* end) override
  {
    add("nvgText", {x, y}, textOf(string, end));
    return inner_->text(x, y, string, end);
  }
  void textBox(float x, float y, float breakRowWidth, const char* string, const char* end) override
  {
    add("nvgTextBox", {x, y, breakRowWidth}, textOf(string, end));
    inner_->textBox(x, y, breakRowWidth, string, end);
  }
  float textBounds(float x, float y, const char* string, const char* end, float* bounds) override
  {
    add("nvgTextBounds", {x, y}, textOf(string, end));
    return inner_->textBounds(x, y, string, end, bounds);
  }
  void textMetrics(float* ascender, float* descender, float* lineh) override
  {
    add("nvgTextMetrics", {});
    inner_->textMetrics(ascender, descender, lineh);
  }
  int textBreakLines(const char* string, const char* end, float breakRowWidth, NVGtextRow* rows, int maxRows) override
  {
    // The entry holds a copy of the text, while the inner back end gets the caller's own pointers,
    // so rows that point into the string do not depend on the list.
    add("nvgTextBreakLines", {breakRowWidth, double(maxRows)}, textOf(string, end));
    return inner_->textBreakLines(string, end, breakRowWidth, rows, maxRows);
  }

 private:
  // Runs before the call is forwarded, so entries stand in the order the calls were made.
  void add(const char* name, std::vector<double> args, std::string text = {})
  {
    calls_.push_back(NVGrecordedCall{name, std::move(args), std::move(text)});
  }

  std::unique_ptr<Backend> inner_;
  std::vector<NVGrecordedCall> calls_;
};

// Null for a null context and for one whose back end is not a recorder. Only the outermost back
// end is looked at: a recorder wrapped in another back end is not found.
RecordingBackend* recorderOf(NVGcontext* ctx)
{
  return ctx ? dynamic_cast<RecordingBackend*>(ctx->backend.get()) : nullptr;
}
}  // namespace

std::unique_ptr<Backend> makeRecordingBackend(std::unique_ptr<Backend> inner)
{
  return std::make_unique<RecordingBackend>(std::move(inner));
}
}  // namespace vg

// Writes the entry like a call, such as nvgText(10, 20, "Hi") or nvgFill(). An empty text is
// dropped with its quotes, and quotes inside a text are not escaped, so the result is for reading
// and comparing, not for parsing.
std::string NVGrecordedCall::str() const
{
  std::string out = name + "(";
  char number[32];
  for (std::size_t i = 0; i < args.size(); ++i)
  {
    // Six significant digits hide float noise: 0.1f, widened to 0.10000000149, prints as 0.1.
    // Large values lose digits, 1234567 becoming 1.23457e+06. The longest such number fits well
    // within the 32 characters.
    std::snprintf(number, sizeof number, "%g", args[i]);
    if (i > 0) out += ", ";
    out += number;
  }
  if (!text.empty())
  {
    if (!args.empty()) out += ", ";
    out += "\"" + text + "\"";
  }
  return out + ")";
}

// Returns the live list, not a snapshot: later calls append to it and may move its entries, so
// copy it to keep it. The reference lasts as long as the context's recorder.
const std::vector<NVGrecordedCall>& nvgRecordedCalls(NVGcontext* ctx)
{
  // Gives callers without a recorder a valid empty list to refer to.
  static const std::vector<NVGrecordedCall> none;
  vg::RecordingBackend* recorder = vg::recorderOf(ctx);
  return recorder ? recorder->calls() : none;
}

// Also empties the list seen through a reference obtained earlier. Without a recorder it does
// nothing.
void nvgClearRecordedCalls(NVGcontext* ctx)
{
  if (vg::RecordingBackend* recorder = vg::recorderOf(ctx)) recorder->calls().clear();
}
