// jstokens.js -- the oracle of the pretty-printer checks: for each pair of
// files (the JavaScript given to ::see::format and what it returned), the
// output must pass `node --check` and must scan, with acorn's tokenizer, to
// the same tokens (their exact text) and the same comments as the input.
//
//   node jstokens.js ACORN-DIR INPUT OUTPUT [INPUT OUTPUT ...]
//
// Prints one line per pair ("ok NAME" or "FAILED NAME: ..." with the first
// difference and its line and column in both files); exits 1 when any pair
// failed.
'use strict';
const fs = require('fs');
const path = require('path');
const { spawnSync } = require('child_process');

const [acornDir, ...files] = process.argv.slice(2);
const acorn = require(path.join(acornDir, 'dist', 'acorn.js'));

// The tokens and comments of a source as a script, else as a module.
function scan(source) {
    let lastError;
    for (const sourceType of ['script', 'module']) {
        const comments = [];
        const tokens = [];
        try {
            const options = { ecmaVersion: 'latest', sourceType, allowHashBang: true, locations: true,
                              onComment: (block, text, start, end, from) =>
                                  comments.push({ text: (block ? '/*' : '//') + text, loc: from }) };
            for (const token of acorn.tokenizer(source, options)) {
                tokens.push({ text: source.slice(token.start, token.end), label: token.type.label,
                              loc: token.loc.start });
            }
            return { sourceType, tokens, comments };
        } catch (error) {
            lastError = error;
        }
    }
    throw lastError;
}

function where(loc) {
    return loc ? `${loc.line}:${loc.column + 1}` : 'end';
}

function show(item) {
    return item ? JSON.stringify(item.text.length > 60 ? item.text.slice(0, 60) + '...' : item.text) : '(none)';
}

// The first index where two lists differ, or -1.
function firstDifference(a, b, same) {
    const n = Math.max(a.length, b.length);
    for (let i = 0; i < n; i++) {
        if (!a[i] || !b[i] || !same(a[i], b[i])) {
            return i;
        }
    }
    return -1;
}

// node --check on a copy named for its kind (.js for scripts, .mjs for modules).
function nodeCheck(file, sourceType) {
    let target = file;
    if (sourceType === 'module' && !file.endsWith('.mjs')) {
        target = file + '.mjs';
        fs.copyFileSync(file, target);
    }
    const result = spawnSync(process.execPath, ['--check', target], { encoding: 'utf8' });
    return result.status === 0 ? '' : (result.stderr || '').split('\n').slice(0, 5).join('\n');
}

function compare(inputFile, outputFile) {
    const input = scan(fs.readFileSync(inputFile, 'utf8'));
    let output;
    try {
        output = scan(fs.readFileSync(outputFile, 'utf8'));
    } catch (error) {
        return `the output does not scan: ${error.message}`;
    }
    const checkError = nodeCheck(outputFile, input.sourceType);
    if (checkError) {
        return `node --check refuses the output:\n${checkError}`;
    }
    let i = firstDifference(input.tokens, output.tokens, (a, b) => a.text === b.text && a.label === b.label);
    if (i >= 0) {
        const a = input.tokens[i], b = output.tokens[i];
        return `token ${i} differs: input ${show(a)} at ${where(a && a.loc)}, output ${show(b)} at ${where(b && b.loc)}`;
    }
    i = firstDifference(input.comments, output.comments, (a, b) => a.text === b.text);
    if (i >= 0) {
        const a = input.comments[i], b = output.comments[i];
        return `comment ${i} differs: input ${show(a)} at ${where(a && a.loc)}, output ${show(b)} at ${where(b && b.loc)}`;
    }
    return '';
}

let failed = 0;
for (let i = 0; i + 1 < files.length; i += 2) {
    const name = path.basename(files[i]).replace(/\.in\.js$/, '');
    let problem;
    try {
        problem = compare(files[i], files[i + 1]);
    } catch (error) {
        problem = `the input itself does not scan: ${error.message}`;
    }
    if (problem) {
        failed++;
        console.log(`FAILED ${name}: ${problem}`);
    } else {
        console.log(`ok ${name}`);
    }
}
process.exit(failed ? 1 : 0);
