// The zoom window of the user-match knob: the two views fetched at the viewer frame, the RGB texture
// built from them around the match's ends, and its drawing.

#include "zkSolver.h"
#include "zkSolverDrawing.h"
#include "zkUserMatchKnob.h"

#include <framework/zkZYKTypes.h>
#include <framework/zkZYKZelkorFunctions.h>
#include <imaging/zkTextureCopy.h>

#include <Qv/Image/GL.h>
#include <Qv/Image/Iop.h>
#include <Qv/Image/LUT.h>
#include <Qv/Image/ViewerContext.h>

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace Zelkor::Binoq {

using namespace Qv::Image;

namespace {

constexpr int kTextureSizes[3] = {128, 256, 512};
constexpr float kMagnifications[4] = {1.0f, 2.0f, 4.0f, 8.0f};
constexpr float kCrossArm = 5.0f;

Hash frameKey(const OutputContext& context)
{
    Hash key(~0ULL);
    key.append(B_Solver::frameOf(context.frame()));
    return key;
}

// Fetches the colour of an input node into image and crops it to the input's format; false when it
// could not be read.
bool fetchCropped(B_Solver* node, Iop* input, ZkTextureRGBAF& image, Lock& imageLock)
{
    // Validation comes before the request because the requested box is read from the validated
    // input's format.
    input->forget_request();
    input->validate(true);
    input->request(input->format().box(), ChannelSet::rgba(), 1);
    // Held from the fetch through the crop, so buildTexture, which samples under the same lock,
    // does not see a half-replaced image.
    imageLock.lock();
    bool ok = false;
    try {
        ok = node->fetchImage(image, Zelkor::Component::kPlaneRGBA, 0, input);
        if (ok)
            UserMatchKnob::cropToFormat(input, image);
    } catch (...) {
        // An exception must not leave the lock held, or buildTexture's trylock would keep failing
        // and the window would no longer be rebuilt.
        imageLock.unlock();
        throw;
    }
    imageLock.unlock();
    return ok;
}

} // namespace

bool UserMatchKnob::grabImages(B_Solver* node, const OutputContext& context, Iop* leftInput, Iop* rightInput,
                               Hash leftKey, Hash rightKey)
{
    // Unset until both images are current, so after an interrupted or failed fetch freeImages does
    // not take the pair for that of this frame.
    frameHash = Hash(~0ULL);
    node->setProgressMessage("Fetching input images");
    node->setProgress(0.0f);
    if (node->isInterrupted() || Op::tembraBusy())
        return false;
    bool ok = true;
    if (leftKey == leftImageHash) {
        node->setProgress(0.5f);
        if (rightKey == rightImageHash) {
            node->setProgress(1.0f);
            frameHash = frameKey(context);
            return true;
        }
    } else {
        ok = fetchCropped(node, leftInput, leftImage, imageLock);
        if (ok)
            leftImageHash = leftKey;
        node->setProgress(0.5f);
    }
    if (rightKey != rightImageHash) {
        // A failed left fetch still reads the right view, but does not record its key.
        const bool fetchedRight = fetchCropped(node, rightInput, rightImage, imageLock);
        ok = ok && fetchedRight;
        if (ok)
            rightImageHash = rightKey;
    }
    node->setProgress(1.0f);
    if (!ok)
        return false;
    frameHash = frameKey(context);
    return true;
}

void UserMatchKnob::cropToFormat(Iop* input, ZkTextureRGBAF& image)
{
    const Box format = input->format().box();
    image.SetEdgeMethod(kZkEdgeNone, kZkEdgeNone);
    // r and t are exclusive bounds: an image at offset 0 with width 1920 matches a format with r
    // of 1920. A fetched box from 100 to 500 in that format is copied into a texture 1920 wide,
    // with zeros on both sides.
    if (image.xIndexer.offset == format.x() && image.yIndexer.offset == format.y() &&
        image.xIndexer.offset + image.width() == format.r() && image.yIndexer.offset + image.height() == format.t())
        return;
    ZkTextureRGBAF cropped;
    cropped.NewImage(format.x(), format.y(), format.r(), format.t());
    Zelkor::SimpleCopy(image, cropped); // every texel: the image, or its default pixel (zero) outside it
    image.setTextureFrom(cropped);
}

void UserMatchKnob::freeImages(const OutputContext& context)
{
    const Hash key = frameKey(context);
    // Images from a finished edit stay while the viewer is on their frame, so another edit there
    // can reuse them if their keys still match.
    if (key == frameHash)
        return;
    imageLock.lock();
    leftImage.FreeImage();
    rightImage.FreeImage();
    leftImageHash = rightImageHash = Hash(~0ULL);
    frameHash = key;
    imageLock.unlock();
}

int UserMatchKnob::getPreviewTextureSize() const
{
    const int index = toolbarIndex("toolbarTextureSize");
    // An index of 1 gives 256; without the knob the 0 makes buildTexture draw nothing.
    return index < 0 ? 0 : kTextureSizes[std::min(index, 2)];
}

float UserMatchKnob::getPreviewTextureMagnification() const
{
    const int index = toolbarIndex("toolbarMagnification");
    return index < 0 ? 1.0f : kMagnifications[std::min(index, 3)];
}

Hash UserMatchKnob::textureKey(ViewerContext* context) const
{
    const float gain = context ? context->gain() : 1.0f;
    const float gamma = context ? context->gamma() : 1.0f;
    const LUT* lut = LUT::GetBuiltinLUT(0) ? LUT::GetBuiltinLUT(0) : LUT::GetDefaultLutForType(0);
    Hash key = leftImageHash;
    key.append(rightImageHash);
    key.append(overlayType);
    for (const float v : {leftPosition.x, leftPosition.y, rightPosition.x, rightPosition.y, gain, gamma})
        key.append(v);
    lut->append(key);
    return key;
}

bool UserMatchKnob::buildTexture(ViewerContext* context)
{
    if (!previewActive)
        return false;
    const Hash key = textureKey(context);
    // A name can be non-zero without being a texture of the current GL context, hence the
    // glIsTexture test before the stored one is reused.
    if (textureName != 0 && glIsTexture(textureName) && key == textureHash)
        return true;
    // Drawing does not wait for a fetch in progress; it skips the window this time.
    if (!imageLock.trylock())
        return false;
    const int size = getPreviewTextureSize();
    // Sampling an empty texture is an error: without both views there is no window to draw.
    if (size <= 0 || leftImage.width() <= 0 || leftImage.height() <= 0 || rightImage.width() <= 0 ||
        rightImage.height() <= 0) {
        imageLock.unlock();
        return false;
    }
    const float gain = context ? context->gain() : 1.0f;
    const float gamma = context ? context->gamma() : 1.0f;
    // Gamma 2 gives the power 0.5, so 0.25 becomes 0.5; a gamma near zero takes the largest float
    // instead of a division by zero.
    const float power = std::abs(gamma) > 1e-6f ? 1.0f / gamma : std::numeric_limits<float>::max();
    const LUT* lut = LUT::GetBuiltinLUT(0) ? LUT::GetBuiltinLUT(0) : LUT::GetDefaultLutForType(0);
    const float half = float(size) * 0.5f;
    std::vector<unsigned char> texels(std::size_t(size) * std::size_t(size) * 3, 0);
    // One texel covers one image pixel, and both views are sampled around their own ends: with
    // size 256, texel 128 lies exactly on the end and texel 0 lies 128 pixels before it. When the
    // two ends mark the same detail the views line up and the difference goes dark. Row 0 is the
    // lowest, as both the image and the GL texture have y up.
    for (int r = 0; r < size; ++r) {
        for (int i = 0; i < size; ++i) {
            const ZkPixRGBAF L =
                leftImage.BiLerpPixel(leftPosition.x - half + float(i), leftPosition.y - half + float(r));
            const ZkPixRGBAF R =
                rightImage.BiLerpPixel(rightPosition.x - half + float(i), rightPosition.y - half + float(r));
            unsigned char* out = &texels[3 * (std::size_t(r) * std::size_t(size) + std::size_t(i))];
            for (int c = 0; c < 3; ++c) {
                float l = L[c] * gain;
                float rv = R[c] * gain;
                if (gamma != 1.0f) {
                    l = std::pow(l, power);
                    rv = std::pow(rv, power);
                }
                float v = l;
                // The factor 4 makes small differences visible: 0.1 shows as 0.4. For the left
                // view v already holds the right value.
                if (overlayType == kOverlayDifference)
                    v = std::abs(l - rv) * 4.0f;
                else if (overlayType == kOverlayMix)
                    v = (l + rv) * 0.5f;
                else if (overlayType == kOverlayRight)
                    v = rv;
                const float byte = lut->to_byte(v);
                out[c] = static_cast<unsigned char>(std::clamp(int(byte), 0, 255));
            }
        }
    }
    // The alignment is client state shared with the host, so it is saved and restored around the
    // upload; 1 states that the rows are packed without padding.
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (textureName == 0 || !glIsTexture(textureName))
        glGenTextures(1, &textureName);
    glBindTexture(GL_TEXTURE_2D, textureName);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, size, size, 0, GL_RGB, GL_UNSIGNED_BYTE, texels.data());
    glPopClientAttrib();
    textureHash = key;
    imageLock.unlock();
    return true;
}

void UserMatchKnob::draw_handle(ViewerContext* context)
{
    if (!previewActive || context->event() != DRAW_LINES || context->viewer_mode() != 0)
        return;
    // A failed build also skips the message, since drawTexture draws both.
    if (!buildTexture(context))
        return;
    const GvVec2 centre = fromLeftView ? leftPosition : rightPosition;
    drawTexture(context, centre.x, centre.y);
}

void UserMatchKnob::drawTexture(ViewerContext* context, float x, float y)
{
    if (textureName != 0 && glIsTexture(textureName)) {
        // Magnification enlarges only the drawn quad: 256 texels at x2 give a half width of 256,
        // so the window spans 512 image pixels around the fixed end.
        const float h = float(getPreviewTextureSize() / 2) * getPreviewTextureMagnification();
        const float x0 = x - h, y0 = y - h, x1 = x + h, y1 = y + h;
        glEnable(GL_TEXTURE_2D);
        glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        glBindTexture(GL_TEXTURE_2D, textureName);
        // Only level 0 is uploaded, and GL's default minifying filter needs mipmaps, so the filter
        // must be set for the texture to work; nearest also shows magnified texels as plain
        // squares.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glPushAttrib(GL_CURRENT_BIT);
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
        glBegin(GL_QUADS);
        glTexCoord2f(0.0f, 0.0f);
        glVertex2f(x0, y0);
        glTexCoord2f(1.0f, 0.0f);
        glVertex2f(x1, y0);
        glTexCoord2f(1.0f, 1.0f);
        glVertex2f(x1, y1);
        glTexCoord2f(0.0f, 1.0f);
        glVertex2f(x0, y1);
        glEnd();
        glPopAttrib();
        // Lines and text drawn with texturing still on would take their colour from the texture.
        glDisable(GL_TEXTURE_2D);

        glColor(context->fg_color());
        DrawRectangleOutline(x0, y0, x1, y1);
        glBegin(GL_LINES);
        glVertex2f(x - kCrossArm, y);
        glVertex2f(x + kCrossArm, y);
        glVertex2f(x, y - kCrossArm);
        glVertex2f(x, y + kCrossArm);
        glEnd();

        const char* label = overlayType >= 0 && overlayType < 5 ? overlayTextOptions[overlayType] : "";
        if (label && *label) {
            glColor3f(0.0f, 0.0f, 0.0f);
            // Four black copies shifted by one unit surround the label with an outline, which
            // keeps it readable over the images.
            for (const auto& [dx, dy] : {std::pair{1.0f, 0.0f}, {-1.0f, 0.0f}, {0.0f, 1.0f}, {0.0f, -1.0f}})
                gl_text(label, x0 + 10.0f + dx, y0 + 10.0f + dy, 0.0f);
            glColor(context->fg_color());
            gl_text(label, x0 + 10.0f, y0 + 10.0f, 0.0f);
        }
    }
    if (!userMessage.empty()) {
        const Box& projection = context->viewport();
        const Box& band = context->visibleViewportArea();
        Zelkor::gl_drawUserMessage(userMessage, projection.w(), projection.h(), band.w(), band.h());
    }
}

} // namespace Zelkor::Binoq
