// The spline routines of both tables.
#include "tracker/mixers/KelvoXMMixerFrames.h"

KELVOXM_MONO_OUT_SAMPLES(KELVOXM_DEFINE_MONO_OUT, MixMonoOutSpline, 2)
KELVOXM_STEREO_OUT_SAMPLES(KELVOXM_DEFINE_STEREO_OUT, MixStereoOutSpline, 2)
