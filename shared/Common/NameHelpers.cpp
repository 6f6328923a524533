/*
 * Makes unique names from a random identifier, the process id and a counter, and serves a fixed
 * list of capital cities. The two functions share no state, and both can be called from several
 * threads at once: the counter is atomic, and the list is built once and then only read.
 */
#include "shared/Common/NameHelpers.h"

#include <QUuid>

#include <unistd.h>

#include <atomic>
#include <cstdio>

// With prefix "A" in process 1234 the first call gives "A-", an upper-case UUID, then
// "-4D2-0000000000000001". A prefix that is present but empty still adds its "-", so the result
// starts with a dash; only nullopt leaves it out.
std::string uniqueName(const std::optional<std::string>& withPrefix) {
    // A random identifier, the process and a per-process count.
    static std::atomic<unsigned long long> count{0};
    // The tail needs at most 27 bytes: two dashes, 8 hex digits for a 32-bit process id, 16 for
    // the count and the closing NUL.
    char tail[48];
    // The atomic increment returns the new value, so simultaneous callers get different numbers
    // and the first one is 1.
    std::snprintf(tail, sizeof tail, "-%X-%016llX", static_cast<unsigned>(::getpid()), ++count);
    const std::string unique = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString() + tail;
    return withPrefix ? *withPrefix + "-" + unique : unique;
}

// The list is built on the first call and lives until the program ends, so callers may keep the
// reference. The names are not in alphabetical order, so a lookup has to scan them, and some hold
// accented letters, which can take more than one byte each.
const std::vector<std::string>& capitals() {
    static const std::vector<std::string> list{
        "Kabul", "Tirana", "Algiers", "Andorra la Vella", "Luanda", "St. John's", "Buenos Aires", "Yerevan",
        "Canberra", "Vienna", "Baku", "Nassau", "Manama", "Dhaka", "Bridgetown", "Minsk", "Brussels", "Belmopan",
        "Porto Novo", "Thimphu", "Sucre", "Sarajevo", "Gaborone", "Brasilia", "Bandar Seri Begawan", "Sofia",
        "Ouagadougou", "Bujumbura", "Phnom Penh", "Yaoundé", "Ottawa", "Praia", "Bangui", "N'Djamena", "Santiago",
        "Beijing", "Bogota", "Moroni", "San José", "Zagreb", "Havana", "Nicosia", "Prague", "Kinshasa", "Copenagen",
        "Djibouti", "Roseau", "Santo Domingo", "Dili", "Quito", "Cairo", "San Salvador", "Malabo", "Asmara",
        "Tallinn", "Mbabane", "Addis Ababa", "Suva", "Helsinki", "Paris", "Libreville", "Banjul", "Tbilisi",
        "Berlin", "Accra", "Athens", "St. George's", "Guatemala City", "Conakry", "Bissau", "Georgetown",
        "Port-au-Prince", "Tegucigalpa", "Budapest", "Reykjavík", "New Delhi", "Jakarta", "Tehran", "Baghdad",
        "Dublin", "Jerusalem", "Rome", "Yamoussoukro", "Kingston", "Tokyo", "Amman", "Astana", "Nairobi", "Tarawa",
        "Pyongyang", "Seoul", "Pristina", "Kuwait City", "Bishkek", "Vientiane", "Riga", "Beirut", "Maseru",
        "Monrovia", "Tripoli", "Vaduz", "Vilnius", "Luxembourg", "Antananarivo", "Lilongwe", "Kuala Lumpur", "Malé",
        "Bamako", "Valletta", "Majuro", "Nouakchott", "Port Louis", "Mexico City", "Palikir", "Chisinau", "Monaco",
        "Ulaanbaatar", "Podgorica", "Rabat", "Maputo", "Naypyidaw", "Windhoek", "Yaren", "Kathmandu", "Amsterdam",
        "Wellington", "Managua", "Niamey", "Abuja", "Skopje", "Oslo", "Muscat", "Islamabad", "Melekeok",
        "East Jerusalem", "Panama City", "Port Moresby", "Asunción", "Lima", "Manila", "Warsaw", "Lisbon", "Doha",
        "Brazzaville", "Bucharest", "Moscow", "Kigali", "Basseterre", "Castries", "Kingstown", "Apia", "San Marino",
        "São Tomé", "Riyadh", "Dakar", "Belgrade", "Victoria", "Freetown", "Singapore", "Bratislava", "Ljubljana",
        "Honiara", "Mogadishu", "Pretoria", "Juba", "Madrid", "Sri Jayawardenapura Kotte", "Khartoum", "Paramaribo",
        "Stockholm", "Bern", "Damascus", "Taipei", "Dushanbe", "Dodoma", "Bangkok", "Lomé", "Nukualofa",
        "Port of Spain", "Tunis", "Ankara", "Ashgabat", "Funafuti", "Kampala", "Kiev", "Abu Dhabi", "London",
        "Washington D.C.", "Montevideo", "Tashkent", "Port Vila", "Vatican City", "Caracas", "Hanoi", "Sana'a",
        "Lusaka", "Harare"
    };
    return list;
}
