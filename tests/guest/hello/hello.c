/* Smallest guest program: fills a global array with known words and
   returns a known value, so a harness can check RAM after the run. */
volatile unsigned int hello_words[4];
static const unsigned int k_words[4] = {0x48454C4Cu, 0x4F2C2047u, 0x55455354u, 0x21000000u};

int main(void) {
    for (int i = 0; i < 4; ++i) hello_words[i] = k_words[i];
    return 0x2A;
}
