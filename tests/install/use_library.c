/* A host written in C: lays out an instance, runs one 20 ms call frame of
   silence and checks what the library reports. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <ZorSpeechEnh.h>

int main(void) {
    const int32_t size = ENH_API_Get_Memory();
    void* block = malloc((size_t)size);
    ENH_ctrl* rec = calloc(2, sizeof(ENH_ctrl));
    if (block == NULL || rec == NULL || size <= 0) return 1;
    rec->app_mode = ENH_MODE_SPEECH_16K;
    rec->mem_size = size;
    if (ENH_API_Alloc(rec, block) != 1 || rec->p_sch == NULL) return 2;
    ENH_API_Init(rec->p_sch);
    rec->sample_rate = 16000;
    rec->frame_ms = 20;
    rec->feature_bits = 0x1FE;
    ENH_API_Update_Parameter(rec);
    ENH_API_Reset(rec->p_sch);
    ENH_API_Process(rec);
    ENH_API_DL_Process(rec);
    const int n = ENH_API_Get_frame_length(rec->p_sch);
    ENH_API_Free(rec->p_sch);
    free(rec);
    free(block);
    if (n != 320) {
        fprintf(stderr, "frame length %d, expected 320\n", n);
        return 3;
    }
    printf("ZorSpeechEnh from C: frame length %d\n", n);
    return 0;
}
