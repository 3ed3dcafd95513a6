// "ZkSolverReader": a downstream node for the solver's end-to-end tests. Executed, it writes what the
// nearest upstream data provider offers into the text file of its knob "file":
//   keys N
//   key K matches M solved S          (one block per key of the script's frame range)
//   match LX LY RX RY USER            (M lines)
//   left P00 .. P23 / right P00 .. P23  (the key's cameras, row by row, when solved)
//   matchmove H V                     (when a match-move camera is connected: its apertures,
//   matchmoveleft P00 .. P23            then its left and right camera at the node's frame)
//   matchmoveright P00 .. P23

#include <binoq/zkBinoqDataProvider.h>
#include <framework/zkZYKIopPlugin.h>

#include <Qv/Image/Executable.h>
#include <Qv/Image/KnobDeclarations.h>

#include <fstream>
#include <iomanip>
#include <string>
#include <vector>

using namespace Qv::Image;
using namespace Zelkor::Binoq;

namespace {

class ZkSolverReader : public Zelkor::Support::ZYK::IopPlugin, public Executable {
public:
    explicit ZkSolverReader(Node* node) : IopPlugin(node), Executable(this)
    {
        setProcessChannels(Zelkor::Component::kPlaneNone);
        inputLabels = {"Source"};
    }
    const char* Class() const override { return "ZkSolverReader"; }
    const char* getEffectName() const override { return "ZkSolverReader"; }
    std::string getEffectDescription() const override { return "Writes the upstream analysis to a file."; }
    Executable* executable() override { return this; }
    void effectKnobs(Knob_Closure& f) override { StringKnob(f, &_file, "file"); }

    void execute() override
    {
        BinoqDataProviderI* provider = GetUpstreamDataProvider(this);
        std::ofstream out(_file);
        out << std::setprecision(17) << "keys " << (provider ? provider->getNumKeys() : 0) << "\n";
        if (!provider)
            return;
        for (int frame = scriptFirstFrame(); frame <= scriptLastFrame(); ++frame) {
            if (!provider->getIsKeyframe(frame))
                continue;
            std::vector<MatchedFeaturePair> matches(provider->getNumFeatureMatches(frame));
            provider->getFeatureMatches(matches, frame);
            Zelkor::Matrix34d left;
            Zelkor::Matrix34d right;
            double unused = 0.0;
            const bool solved = provider->getCameraData(left, right, unused, frame);
            out << "key " << frame << " matches " << matches.size() << " solved " << solved << "\n";
            for (const MatchedFeaturePair& m : matches)
                out << "match " << m.leftX << " " << m.leftY << " " << m.rightX << " " << m.rightY << " " << m.userMade
                    << "\n";
            if (solved)
                writeCameras(out, "", left, right);
        }
        Zelkor::Matrix34d left;
        Zelkor::Matrix34d right;
        double horizontal = 0.0;
        double vertical = 0.0;
        if (provider->getIsMatchMoveCameraConnected() &&
            provider->getMatchMoveCamera(left, right, horizontal, vertical)) {
            out << "matchmove " << horizontal << " " << vertical << "\n";
            writeCameras(out, "matchmove", left, right);
        }
    }

private:
    static void writeCameras(std::ostream& out, const std::string& prefix, const Zelkor::Matrix34d& left,
                             const Zelkor::Matrix34d& right)
    {
        for (const auto& [name, P] : {std::pair{"left", left}, std::pair{"right", right}}) {
            out << prefix << name;
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 4; ++c)
                    out << " " << P(r, c);
            out << "\n";
        }
    }

    std::string _file;
};

const Op::Description readerDescription("ZkSolverReader", [](Node* node) -> Op* { return new ZkSolverReader(node); });

} // namespace
