// Exchange of the echo suppressor's parameter set with its alternate, made on
// a change of the main microphone: the suppressor then runs with the set tuned
// for the other microphone, and a second exchange restores the first set.
#include <cstring>

#include "aec/aec_ul_stages.h"

extern "C" AEC_struct* Change_ESrelated(AEC_struct* aec) {
    if (aec == nullptr || aec->p_aec2 == nullptr) return aec;
    ES_alt_set_struct& alt = aec->es_alt_set;
    ES_set_struct& set = aec->p_aec2->es_set;
    uint16_t a[sizeof(ES_alt_set_struct) / 2], s[sizeof(ES_alt_set_struct) / 2];
    std::memcpy(a, &alt, sizeof a);
    std::memcpy(s, &set.nlp_level, sizeof s);
    std::memcpy(&alt, s, sizeof s);
    std::memcpy(&set.nlp_level, a, sizeof a);
    return aec;
}
