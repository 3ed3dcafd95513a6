// Reading a host camera connected to an input as projections in an image input's coordinates.
#include "framework/zkZYKEffectBase.h"

#include <Qv/Image/CameraOp.h>
#include <Qv/Image/Iop.h>

#include <cmath>

namespace Zelkor::Support::ZYK {

using namespace Qv::Image;

namespace {

// Copies element by element because the host's matrix and the one used for the arithmetic below
// are unrelated types; the values become double before they are multiplied, so the products lose
// less precision.
Matrix44d widened(const Matrix4& m)
{
    Matrix44d out;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out(r, c) = double(m(r, c));
    return out;
}

} // namespace

bool EffectBase::fetchCamera(CameraProjection& out, int imageInput, int cameraInput, bool throwOnBad)
{
    // A view of -1 stands for the node's own view, which the longer overload fills in.
    return fetchCamera(out, imageInput, cameraInput, getFrame(), -1, throwOnBad);
}

bool EffectBase::fetchCamera(CameraProjection& out, int imageInput, int cameraInput, double frame, int view,
                             bool throwOnBad)
{
    const int m = view >= 0 ? view : getView();
    // The fallback lookup uses a whole frame: a node at frame 12.5 is looked up at 12.
    const double ownFrame = std::trunc(getFrame());
    // The split of the frame asked for, else of the node's own frame (in the view, then the own view).
    const auto mapped = [&](int input, int& hostInput) {
        // The lookups run in order and stop at the first that succeeds, which leaves its result in
        // hostInput.
        return getInputNum(hostInput, input, frame, m) || getInputNum(hostInput, input, ownFrame, m) ||
               getInputNum(hostInput, input, ownFrame, -1);
    };

    int cameraHost = 0;
    if (!mapped(cameraInput, cameraHost) || isInterrupted())
        return false;
    // An empty input and a node of another kind both give null here and end in a plain false;
    // throwOnBad matters only for a bad projection further down.
    auto* camera = dynamic_cast<CameraOp*>(hostOp->input(cameraHost));
    if (!camera)
        return false;
    int imageHost = 0;
    if (!mapped(imageInput, imageHost) || isInterrupted())
        return false;
    Op* imageOp = hostOp->input(imageHost);
    Iop* image = imageOp ? imageOp->iop() : nullptr;
    if (!image)
        return false;
    // Both nodes are validated before their format and matrices are read.
    image->validate(false);
    camera->validate(false);
    if (isInterrupted())
        return false;

    // The camera's render copy is evaluated at its own context: the split's frame and view.
    const Matrix4 transform = camera->matrix();
    // A transform with a zero determinant has no inverse, so the camera is then taken to sit at
    // the world origin, unrotated.
    const Matrix44d V = transform.determinant() == 0.0 ? Matrix44d::Identity() : widened(transform.inverse());
    const Matrix44d projection = widened(camera->projection());

    const double w = double(image->format().width());
    const double h = double(image->format().height());
    const float pixelAspect = float(image->format().pixel_aspect());
    Matrix34d P3;
    // Rows 0, 1 and 3 give x, y and the divisor; the depth row is dropped, which leaves a 3x4
    // matrix.
    P3.row(0) = projection.row(0);
    // For a 1920 x 1080 format with square pixels the y row is multiplied by 1.7778.
    P3.row(1) = projection.row(1) * ((w / h) * double(pixelAspect));
    P3.row(2) = projection.row(3);

    Matrix34d N = P3 * V;
    // This also catches a format of zero height, whose w / h is not finite.
    if (!N.allFinite()) {
        if (throwOnBad)
            throw "'" + getInputLabel(cameraInput) + "' input has a bad projection matrix.";
        return false;
    }
    const double norm = N.norm();
    if (!(norm > 0.0)) {
        if (throwOnBad)
            throw "'" + getInputLabel(cameraInput) + "' input has a bad projection matrix.";
        return false;
    }
    // A projection keeps its meaning under any positive scale, so dividing by the norm changes no
    // projected pixel.
    N /= norm;

    Matrix33d K;
    // Maps -1..1 to pixels: with w = 1920, x = -1 lands on 0, x = 0 on 960 and x = 1 on 1920; y
    // does the same with h.
    K << w / 2, 0, w / 2, 0, h / 2, h / 2, 0, 0, 1;
    // This one is built from P3 before the camera's position and the normalisation come in, so its
    // scale differs from that of pixelProjection.
    out.cameraMatrix = K * P3.leftCols<3>();
    out.worldToCamera = V;
    out.pixelProjection = K * N;
    out.conditionedProjection = N;
    return true;
}

} // namespace Zelkor::Support::ZYK
