// Stand-ins for the uplink stages of the echo engine until they are built.
// Each does the least its callers rely on: the spectra pass through unchanged,
// no gain is applied and nothing is recorded.
#include "aec/aec_stages.h"
#include "aec/aec_ul_stages.h"
#include "mainroutine/mr_struct.h"

extern "C" {

// Publishes the canceller's error spectrum of block k unsuppressed (bin 16
// cleared; the gains stay as the reset left them, 32767) and clears the block
// masks of the detectors, as the suppressor's preparation step does.
void Echo_Suppress(AEC_struct* aec, MR_sb_struct* mr_sb, int32_t, int32_t k) {
    if (aec == nullptr || mr_sb == nullptr) return;
    cplx16* out = mr_sb->MR_cur_blk.cur_mic1_out;
    const int b = k < 0 ? 0 : (k >= AEC_MAX_BLOCKS ? AEC_MAX_BLOCKS - 1 : int(k));
    if (out != nullptr) {
        for (int j = 0; j < AEC_NUM_BANDS; ++j)
            out[j] = {aec->err_blk[b][j][0], aec->err_blk[b][j][1]};
        out[AEC_NUM_BANDS] = {0, 0};
    }
    aec->fe_vad_rec.fe_blk_mask = 0;
    aec->ne_vad_rec.ne_blk_mask = 0;
}

void Cal_Ref_vowel(AEC_struct*, AEC2_struct*) {}

void comfort_noise_generate(int16_t*, AEC_struct*) {}

void uplink_nlp(int16_t*, AEC_struct*) {}

void add_comfort_noise(int16_t*, AEC_struct*) {}

// The suppressor's gains as a restart leaves them: closed, or open with
// es_no_hold; the final gains open.
void init_esp_parms(ESP_struct* esp, AEC_struct* aec) {
    const uint16_t start = aec != nullptr && aec->es_no_hold != 0 ? 32767 : 0;
    for (int b = 0; b < AEC_NUM_BANDS; ++b) {
        esp->es_gain_out[b] = 32767;
        esp->es_gain[b] = start;
        esp->es_out_mag[b] = 0;
    }
    esp->es_gain_out16 = 32767;
    esp->es_dt_hold = 0;
}

// Comfort noise is not generated yet: its record needs no set-up.
void init_cng_parms(cng_struct*, AEC_struct*) {}

int32_t sb_whistle_aec(AEC_struct*, MR_sb_struct*, int32_t, int32_t, int32_t) {
    return 0;
}

int32_t whistle_suppress(AEC_struct*, MR_sb_struct*, int32_t) {
    return 0;
}

}  // extern "C"
