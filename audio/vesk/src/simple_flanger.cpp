#include "audio/vesk/src/simple_flanger.h"

namespace dsp {

template class simple_flanger<float, 2048>;

} // namespace dsp
