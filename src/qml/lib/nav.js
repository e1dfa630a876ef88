.pragma library

// Page history of the main window. Each function returns the new state
// { page, history } and leaves its input untouched.

var PAGE_COUNT = 9

function navigate(page, history, index) {
    if (index < 0 || index >= PAGE_COUNT || index === page)
        return { page: page, history: history }
    var h = history.slice()
    h.push(page)
    return { page: index, history: h }
}

function back(history) {
    if (history.length === 0)
        return { page: 0, history: [] }
    var h = history.slice()
    var last = h.pop()
    return { page: last, history: h }
}
