// The test nodes of the B_DisparityGenerator tests.

#include "zkDisparityGeneratorTestNodes.h"

#include "zkDisparityTestPair.h"

#include "Qv/Image/KnobDeclarations.h"
#include "Qv/Image/Row.h"

#include <cmath>

namespace DisparityTesting {

namespace {

using Zelkor::Binoq::MatchedFeaturePair;
using Zelkor::Matrix33d;
using Zelkor::Matrix34d;

Qv::Image::Op* MakePair(Qv::Image::Node* node)
{
    return new PairNode(node);
}

Qv::Image::Op* MakeAnalysis(Qv::Image::Node* node)
{
    return new AnalysisNode(node);
}

Qv::Image::Op::Description const kPairDescription(PairNode::kClassName, MakePair);
Qv::Image::Op::Description const kAnalysisDescription(AnalysisNode::kClassName, MakeAnalysis);

} // namespace

PairNode::PairNode(Qv::Image::Node* node) : Qv::Image::Iop(node) {}

void PairNode::knobs(Qv::Image::Knob_Closure& f)
{
    Qv::Image::FloatKnob(f, &_shift, "shift");
    Qv::Image::IntKnob(f, &_margin, "margin");
    Qv::Image::IntKnob(f, &_offset, "offset");
    Qv::Image::IntKnob(f, &_pastOffset[0], "pastOffsetX");
    Qv::Image::IntKnob(f, &_pastOffset[1], "pastOffsetY");
    Qv::Image::ChannelSetKnob(f, &_channels, "channels");
}

Qv::Image::Box PairNode::viewBox() const
{
    // The box comes out in format pixels and may reach past the format, since offsets move it
    // without clipping. With a width of 100, margin 4 and offset 2, view 2 spans x from 6 to 98;
    // at a frame before 2 with pastOffsetX 3 it spans 9 to 101. View 1 ignores the margin but
    // takes both offsets.
    Qv::Image::Format const& format = scriptFormat();
    int const m = outputContext().view() == 1 ? 0 : _margin;
    bool const past = outputContext().frame() < 2.0;
    int const dx = _offset + (past ? _pastOffset[0] : 0);
    int const dy = past ? _pastOffset[1] : 0;
    return Qv::Image::Box(m + dx, m + dy, format.width() - m + dx, format.height() - m + dy);
}

void PairNode::_validate(bool)
{
    // viewBox() reads the view and frame of the current context, so the box set here holds for
    // that context alone.
    info_.set(viewBox());
    info_.setFormat(scriptFormat());
    info_.setChannels(_channels);
    info_.setFrameRange(scriptFirstFrame(), scriptLastFrame());
}

void PairNode::engine(int y, int x, int r, Qv::Image::ChannelSet const& channels, Qv::Image::Row& row)
{
    // The right view looks up the texture `shift` pixels further left, which moves the picture
    // right: with 1.5, pixel 10 shows what the left view has at 8.5.
    float const dx = outputContext().view() == 1 ? 0.0f : _shift;
    (channels & _channels).forEach([&](Qv::Image::Channel z) {
        float* const out = row.writable(z);
        for (int i = x; i < r; ++i) {
            // The texture is defined at every position, so the span x to r is filled as asked,
            // with no test against the box.
            float const t = TextureAt(static_cast<float>(i) - dx, static_cast<float>(y));
            // The last case covers alpha and also any further channel chosen in the "channels"
            // knob.
            out[i] = z == Qv::Image::Chan_Red     ? t
                     : z == Qv::Image::Chan_Green ? 1.05f * t
                     : z == Qv::Image::Chan_Blue  ? 1.1f * t
                                                  : 1.0f;
        }
    });
}

// One key at frame 1: a parallel rig (focal 200 px, centre (64, 36), baseline 0.2) and the matches of 48 points
// at depths 4 to 8 seen by both cameras.
class AnalysisNode::Provider : public Zelkor::Binoq::BinoqDataProviderI {
public:
    // Both projections share the intrinsics k, and the right one shifts x by -0.2 before
    // projecting. A match thus keeps its row and moves left by 200 * 0.2 / depth = 40 / depth
    // pixels: 10 at depth 4, 5 at depth 8.
    explicit Provider(AnalysisNode const& node) : _node(node)
    {
        Matrix33d k;
        k << 200, 0, 64, 0, 200, 36, 0, 0, 1;
        _left.setZero();
        _left.leftCols<3>() = k;
        Matrix34d rig;
        rig << 1, 0, 0, -0.2, 0, 1, 0, 0, 0, 0, 1, 0;
        _right = k * rig;
        for (int i = 0; i < 48; ++i) {
            // The points form 8 columns by 6 rows; i / 8 is an integer division giving the row.
            // The term (i * 7) % 5 makes depths jump between neighbours (4, 6, 8, 5, 7, ...), so
            // the points do not lie in one plane. Point 0 at (-1, -0.5, 4) lands on (14, 11) in
            // the left image and (4, 11) in the right.
            Eigen::Vector4d const point(-1.0 + 0.3 * (i % 8), -0.5 + 0.2 * (i / 8), 4.0 + (i * 7) % 5, 1.0);
            Eigen::Vector3d const l = _left * point;
            Eigen::Vector3d const r = _right * point;
            _matches.push_back({l.x() / l.z(), l.y() / l.z(), r.x() / r.z(), r.y() / r.z(), false});
        }
    }
    std::uint64_t getNumKeys() override { return 1; }
    bool getIsKeyframe(int frame) const override { return frame == 1; }
    bool getIsMatchMoveCameraConnected() const override { return false; }
    bool getKeyframes(double, int& before, int& after) override
    {
        // With a single key, the keys before and after coincide for whatever frame is asked.
        before = after = 1;
        return true;
    }
    std::uint64_t getNumFeatureMatches(int key) override { return key == 1 ? _matches.size() : 0; }
    bool getFeatureMatches(std::vector<MatchedFeaturePair>& matches, int key) override
    {
        // The caller must size the vector first, with the count from getNumFeatureMatches(); a
        // shorter one is refused untouched, and in a longer one the entries past the matches keep
        // their values.
        if (key != 1 || matches.size() < _matches.size()) {
            return false;
        }
        std::copy(_matches.begin(), _matches.end(), matches.begin());
        return true;
    }
    bool getCameraData(Matrix34d& left, Matrix34d& right, double& unused, int key) override
    {
        // `solved` is read through the node at every call, so switching the knob needs no new
        // provider. The matches stay available while the cameras are refused.
        if (key != 1 || !_node.solved) {
            return false;
        }
        left = _left;
        right = _right;
        unused = 0.0;
        return true;
    }
    bool getMatchMoveCamera(Matrix34d&, Matrix34d&, double&, double&) override { return false; }
    bool getAlignmentTransform(Matrix33d& left, Matrix33d& right, double) override
    {
        left.setIdentity();
        right.setIdentity();
        return true;
    }

private:
    AnalysisNode const& _node;
    Matrix34d _left;
    Matrix34d _right;
    std::vector<MatchedFeaturePair> _matches;
};

AnalysisNode::AnalysisNode(Qv::Image::Node* node) : Qv::Image::Iop(node), _provider(std::make_unique<Provider>(*this))
{
    // The registry is handed a raw pointer; ownership stays with _provider.
    Zelkor::Binoq::RegisterDataProvider(this, _provider.get());
}

AnalysisNode::~AnalysisNode()
{
    // Members are destroyed after this body has run, so the provider is still alive while it is
    // being unregistered.
    Zelkor::Binoq::UnregisterDataProvider(this);
}

void AnalysisNode::knobs(Qv::Image::Knob_Closure& f)
{
    Zelkor::Binoq::AddBinoqPluginKnobs(f, vals);
    Qv::Image::BoolKnob(f, &solved, "solved");
}

void AnalysisNode::_validate(bool)
{
    copy_info();
    // The empty set goes with the empty engine(): this node writes no pixels of its own.
    set_out_channels(Qv::Image::ChannelSet());
}

} // namespace DisparityTesting
