// PortAudio opened and closed with nothing else done: what the sound
// libraries print on their own in this environment.
#include <portaudio.h>

int main() {
    if (Pa_Initialize() != paNoError) return 1;
    Pa_Terminate();
    return 0;
}
