# Checks a bpfmt-formatted Android.bp against a table of module types and
# properties (android.sh writes it). Prints one line per mistake,
# "Android.bp:LINE: what", and exits 1 when there is one.
#
#   awk -f blueprint.awk TABLE Android.bp
#
# TABLE lines: "type NAME" (a module type), "prop NAME KIND TYPES" (KIND is
# string, bool or list; TYPES a comma-separated list of module types or
# "cc_*" or "all"), "extern NAME" (a module defined outside this file that
# the libraries may name), "value PROP TEXT" (an allowed value of PROP; a
# property with any value lines may take no other). bpfmt fixes the layout:
# modules at column 0, properties indented 4 spaces, list items 8.
function err(line, msg) {
    printf "Android.bp:%d: %s\n", line, msg
    errors++
}
function type_allows(types, t,    n, a, i) {
    n = split(types, a, ",")
    for (i = 1; i <= n; i++) {
        if (a[i] == "all" || a[i] == t || (a[i] == "cc_*" && t ~ /^cc_/)) return 1
    }
    return 0
}
function value(prop, v, line) {
    nvalues[mod]++
    values[mod, prop, nvalues_of[mod, prop]++] = v
    vline[mod, prop, nvalues_of[mod, prop] - 1] = line
    if ((prop, "any") in allowed_values && !((prop, v) in allowed_values)) {
        err(line, "module \"" modname_or(mod) "\": " prop " may not be \"" v "\"")
    }
}
function modname_or(m) { return (m in modname) ? modname[m] : "#" m }
function kind_of(v) {
    if (v ~ /^\[/) return "list"
    if (v ~ /^"/) return "string"
    if (v == "true" || v == "false") return "bool"
    if (v == "{") return "map"
    return "other"
}
FNR == NR {
    if ($1 == "type") types[$2] = 1
    else if ($1 == "prop") { kind[$2] = $3; ptypes[$2] = $4 }
    else if ($1 == "extern") defined[$2] = "extern"
    else if ($1 == "value") { allowed_values[$2, "any"] = 1; allowed_values[$2, $3] = 1 }
    next
}
/^[ \t]*(\/\/.*)?$/ { next }
/^[A-Za-z_][A-Za-z0-9_]* \{$/ {
    mods++
    mod = mods
    mtype[mod] = $1
    mline[mod] = FNR
    if (!($1 in types)) err(FNR, "unknown module type \"" $1 "\"")
    next
}
/^\}$/ { mod = 0; next }
mod && /^    [a-z_0-9]+: / {
    prop = $1
    sub(/:$/, "", prop)
    v = $0
    sub(/^    [a-z_0-9]+: /, "", v)
    sub(/,$/, "", v)
    k = kind_of(v)
    if (!(prop in kind)) {
        err(FNR, "module type " mtype[mod] ": unknown property \"" prop "\"")
    } else {
        if (!type_allows(ptypes[prop], mtype[mod])) {
            err(FNR, "property \"" prop "\" does not belong to " mtype[mod])
        }
        if (k != kind[prop]) err(FNR, "property \"" prop "\" takes a " kind[prop] ", not " v)
    }
    if (k == "string") {
        s = v
        gsub(/^"|"$/, "", s)
        if (prop == "name") {
            if (s in defined) err(FNR, "module \"" s "\" defined twice (first at line " namel[s] ")")
            else { defined[s] = mtype[mod]; namel[s] = FNR }
            modname[mod] = s
        }
        value(prop, s, FNR)
    } else if (k == "list") {
        if (v ~ /^\[.*\]$/) {
            # one line: ["a", "b"]
            s = v
            gsub(/^\[|\]$/, "", s)
            n = split(s, items, /, */)
            for (i = 1; i <= n; i++) {
                gsub(/^"|"$/, "", items[i])
                if (items[i] != "") value(prop, items[i], FNR)
            }
        } else {
            inlist = prop
        }
    }
    next
}
mod && inlist != "" && /^        "/ {
    s = $0
    sub(/^        "/, "", s)
    sub(/",?$/, "", s)
    value(inlist, s, FNR)
    next
}
mod && inlist != "" && /^    \],?$/ { inlist = ""; next }
{ err(FNR, "line not understood: " $0) }
END {
    for (m = 1; m <= mods; m++) {
        if (!(m in modname)) err(mline[m], mtype[m] " without a name")
        # References: defaults name a *_defaults module of this file, ":x"
        # sources a filegroup of this file, libraries a module of this file
        # or a known platform one.
        for (i = 0; i < nvalues_of[m, "defaults"]; i++) {
            r = values[m, "defaults", i]
            if (defined[r] !~ /_defaults$/) err(vline[m, "defaults", i], "defaults \"" r "\" is no defaults module here")
        }
        for (i = 0; i < nvalues_of[m, "srcs"]; i++) {
            r = values[m, "srcs", i]
            if (r ~ /^:/ && defined[substr(r, 2)] != "filegroup") err(vline[m, "srcs", i], "\"" r "\" names no filegroup here")
        }
        split("static_libs shared_libs", libprops, " ")
        for (j = 1; j <= 2; j++) {
            p = libprops[j]
            for (i = 0; i < nvalues_of[m, p]; i++) {
                r = values[m, p, i]
                if (!(r in defined) || defined[r] ~ /_defaults$|^filegroup$|^cc_binary$|^cc_test$/)
                    err(vline[m, p, i], p " \"" r "\" is no library here and no known platform library")
            }
        }
    }
    exit errors > 0
}
