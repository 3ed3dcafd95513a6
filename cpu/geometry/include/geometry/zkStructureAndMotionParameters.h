#pragma once

// The tuning constants of the multi-view geometry code. Every squared distance threshold is in
// conditioned units (a camera's working box mapped to -1 .. 1) and equals N / (720 * 576) rounded to
// single precision, N given beside it: the estimators compare against the widened float value, so
// SQR_DISTANCE_THRESHOLD as a double is 7.233796168293338e-06, not 3 / (720 * 576) computed in double.

namespace Zelkor::Geomkit {

struct StructureAndMotionParameters {
    static constexpr int PROJECTION_MIN_NUM_POINTS = 15;
    static constexpr int EUCLIDEAN_UPGRADE_MIN_TRACKS = 15;
    static constexpr int EUCLIDEAN_UPGRADE_MIN_FRAMES = 4;
    static constexpr float EUCLIDEAN_UPGRADE_TRACK_THRESHOLD = 0.25f;
    static constexpr float BA_CONSTRAINT_WINDOW_MAX_SIZE = 3.0f;
    static constexpr float BA_CONSTRAINT_WINDOW_MATCH_THRESHOLD = 0.25f;
    static constexpr float BA_WINDOW_MATCH_THRESHOLD = 0.95f;
    static constexpr float TRIANGULATION_MIN_ACCURACY = 0.001f;
    static constexpr float TRIANGULATION_MIN_INLIER_RATE = 0.7f;
    static constexpr float TRIANGULATION_OUTLIER_THRESHOLD = 2.5f;
    static constexpr float PMODEL_MAX_SQR_DISTANCE_THRESHOLD = 72.0f / (720.0f * 576.0f);    // N = 72
    static constexpr float PMODEL_OUTLIER_SQR_DISTANCE_THRESHOLD = 900.0f / (720.0f * 576.0f); // N = 900
    static constexpr float PMODEL_SQR_DISTANCE_THRESHOLD = 9.0f / (720.0f * 576.0f);         // N = 9
    static constexpr float TRIFOCAL_SQR_DISTANCE_THRESHOLD = 36.0f / (720.0f * 576.0f);      // N = 36
    static constexpr float KEYFRAME_SELECTION_TRACK_THRESHOLD = 0.7f;
    static constexpr float GRIC_RATIO = 1.0f;
    static constexpr float TRACK_OUTLIER_THRESHOLD = 2.5f;
    static constexpr float TRACK_MAX_REJECTION_RATE = 0.33f;
    static constexpr float TRACK_MIN_INLIER_RATE = 0.5f;
    static constexpr float TRACK_SQR_DISTANCE_THRESHOLD = 16.0f / (720.0f * 576.0f); // N = 16
    static constexpr float TRACK_MATCH_THRESHOLD = 0.7f;
    static constexpr int TRACK_FEATURE_PATCH_SIZE = 5;
    static constexpr float TRACK_SEED_RATE = 0.95f;
    static constexpr int TRIFOCAL_MAPSAC_ITERATIONS = 1000;
    static constexpr int H_MAPSAC_ITERATIONS = 400;
    static constexpr int F_MAPSAC_ITERATIONS = 2000;
    static constexpr int P_MAPSAC_ITERATIONS = 100;
    static constexpr float MODEL_SQR_DISTANCE_THRESHOLD = 3.0f / (720.0f * 576.0f); // N = 3
    static constexpr float SQR_DISTANCE_THRESHOLD = 3.0f / (720.0f * 576.0f);       // N = 3
    static constexpr float GUIDED_MATCH_THRESHOLD = 0.9f;
    static constexpr float WORKING_IMAGE_HEIGHT = 576.0f;
    static constexpr float WORKING_IMAGE_WIDTH = 720.0f;
};

} // namespace Zelkor::Geomkit
